/*
 * Builds display text from JSON replies about a page's 3D data, with no I/O of its own. Small
 * lookups fold a missing or wrongly typed value into a default such as zero, empty text or no
 * array, so a thin reply gives thinner text instead of an error. The layout listing, the bounds
 * line and the status summary are separate entry points that share no state. The bounds line takes
 * its size from the model size text, which reads its three numbers through the same triplet reader
 * as the corner ranges.
 */
#include "commands/page/page_layouts.h"

#include <fmt/core.h>

#include "commands/common/body_text.h"
#include "support/json_util.h"
#include "support/text.h"

namespace zw::page {

namespace {

// Accepts null so that a caller can pass on the result of a lookup unchecked; a missing or
// unusable count reads as 0.
std::uint64_t count_of(const Json* object, std::string_view key) {
  if (object == nullptr) return 0;
  return json::non_negative_integer(json::find(*object, key)).value_or(0);
}

std::string counted(std::uint64_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

// Null covers both a missing key and a value of another type, so callers need a single check
// before they iterate.
const Json* array_member(const Json& object, std::string_view key) {
  const Json* v = json::find(object, key);
  return v != nullptr && v->is_array() ? v : nullptr;
}

// `ref` when it is non-empty text, else `id`, else empty.
std::string ref_or_id(const Json& object) {
  std::string ref = json::string_or(object, "ref");
  return ref.empty() ? json::string_or(object, "id") : ref;
}

}  // namespace

std::vector<std::string> used_in_layout_texts(const Json* layouts) {
  std::vector<std::string> out;
  // With no array the result is empty, and the "used in" line then shows the reference alone.
  if (layouts == nullptr || !layouts->is_array()) return out;
  for (const Json& l : *layouts) out.push_back(fmt::format("{} x{}", json::string_or(l, "name"), count_of(&l, "count")));
  return out;
}

std::vector<std::string> print_page_layouts(const Json& reply) {
  std::vector<std::string> lines;
  const Json* layouts = array_member(reply, "layouts");
  const Json* used_in = array_member(reply, "used_in");
  // A missing array and an empty one both count as 0. The count decides the primary mark and the
  // closing "no layouts" line.
  const std::size_t layout_count = layouts != nullptr ? layouts->size() : 0;

  if (layouts != nullptr)
    for (const Json& layout : *layouts) {
      const Json* counts = json::find(layout, "counts");
      const Json* primary = json::find(layout, "primary");
      // The type test guards get<bool>(), so a text "true" or a 1 counts as not primary.
      const bool is_primary = primary != nullptr && primary->is_boolean() && primary->get<bool>();
      // For example, name "main", status "ok", 1 molecule, 2 types, 0 wires and path "a/b" give
      // "main  ok  1 molecule (2 types), 0 wires  a/b". The primary mark needs more than one
      // layout, as it would tell nothing apart on a single one.
      lines.push_back(fmt::format("{}  {}  {} ({}), {}  {}{}", json::string_or(layout, "name"), json::string_or(layout, "status"),
                                  counted(count_of(counts, "molecules"), "molecule", "molecules"),
                                  counted(count_of(counts, "types"), "type", "types"),
                                  counted(count_of(counts, "wires"), "wire", "wires"), json::string_or(layout, "path"),
                                  is_primary && layout_count > 1 ? "  (primary)" : ""));
      if (const Json* issues = array_member(layout, "issues"))
        for (const Json& issue : *issues) {
          const std::string code = json::string_or(issue, "code");
          std::string at = json::string_or(issue, "at");
          // An issue that names no place is shown at the root, so its column is not blank.
          if (at.empty()) at = "/";
          lines.push_back(fmt::format("    {} {}{}  {}", json::string_or(issue, "level"),
                                      code.empty() ? std::string() : fmt::format("[{}] ", code), at,
                                      json::string_or(issue, "message")));
        }
      if (const Json* molecules = array_member(layout, "molecules"))
        for (const Json& m : *molecules) {
          const Json* hidden = json::find(m, "hidden");
          const bool is_hidden = hidden != nullptr && hidden->is_boolean() && hidden->get<bool>();
          std::uint64_t n = count_of(&m, "count");
          // A listed molecule stands for at least one, so a missing, unreadable or zero count
          // prints as x1.
          if (n == 0) n = 1;
          lines.push_back(
              fmt::format("    {} x{}", is_hidden ? std::string("a molecule you don't have access to") : ref_or_id(m), n));
        }
    }

  if (used_in != nullptr && !used_in->empty()) {
    lines.push_back("used in:");
    for (const Json& u : *used_in)
      lines.push_back(fmt::format("  {}  {}", ref_or_id(u), join(used_in_layout_texts(json::find(u, "layouts")), ", ")));
  }
  // Reached with no lines so far: an empty layout list beside a non-empty "used in" list gets only
  // the latter.
  if (layout_count == 0 && (used_in == nullptr || used_in->empty()))
    lines.push_back(fmt::format("{}: no layouts", json::string_or(reply, "page")));
  return lines;
}

std::optional<std::array<std::string, 3>> extent_triplet(const Json& object, std::string_view key) {
  const Json* v = json::find(object, key);
  // The exact length makes the three index reads valid. The element types are not checked here;
  // format_mm receives them as they are.
  if (v == nullptr || !v->is_array() || v->size() != 3) return std::nullopt;
  return std::array<std::string, 3>{format_mm((*v)[0]), format_mm((*v)[1]), format_mm((*v)[2])};
}

std::optional<std::string> format_model_size(const Json& object) {
  const auto size = extent_triplet(object, "size");
  if (!size) return std::nullopt;
  const std::optional<std::string> source = json::string_field(object, "unitSource");
  return fmt::format("{} x {} x {} {}{}", (*size)[0], (*size)[1], (*size)[2],
                     json::string_field(object, "unit").value_or("mm"),
                     source && *source == "inferred" ? " (unit inferred)" : "");
}

std::string print_page_bounds(const Json& entry, std::string_view reference) {
  std::string label = json::string_field(entry, "page").value_or(std::string(reference));
  if (auto error = json::string_field(entry, "error")) {
    // A view into `*error`, which lives until the end of this block; the trimming moves the ends
    // of the view and copies nothing.
    std::string_view reason = *error;
    while (reason.ends_with('.')) reason.remove_suffix(1);
    constexpr std::string_view kNoBox = "no bounding box";
    // Drops a lead-in that would repeat the "no box:" printed below, in whatever letter case. "No
    // bounding box: file is empty." has lost its full stop above, loses the lead-in and ": " here,
    // and prints as "no box: file is empty".
    if (reason.size() >= kNoBox.size() && ascii_lower(reason.substr(0, kNoBox.size())) == kNoBox) {
      reason.remove_prefix(kNoBox.size());
      while (!reason.empty() && (reason.front() == ':' || reason.front() == ' ')) reason.remove_prefix(1);
    }
    return fmt::format("{}  no box: {}", label, reason);
  }
  const std::optional<std::string> size = format_model_size(entry);
  if (!size) return fmt::format("{}  no box", label);

  std::string detail;
  const auto min = extent_triplet(entry, "min");
  const auto max = extent_triplet(entry, "max");
  // A range needs both corners; with only one of them the line still gives the size.
  if (min && max)
    detail = fmt::format("x {}..{}, y {}..{}, z {}..{}", (*min)[0], (*max)[0], (*min)[1], (*max)[1], (*min)[2],
                         (*max)[2]);
  if (auto up = json::string_field(entry, "upAxis")) {
    std::string axis = *up;
    // Raises ASCII letters only, without the locale: "z" becomes "Z up".
    for (char& c : axis)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!detail.empty()) detail += ", ";
    detail += axis + " up";
  }
  if (detail.empty()) return fmt::format("{}  {}", label, *size);
  return fmt::format("{}  {}  ({})", label, *size, detail);
}

std::vector<std::string> status_count_texts(const std::vector<std::pair<std::string, std::uint64_t>>& counts) {
  std::vector<std::string> out;
  out.reserve(counts.size());
  for (const auto& [label, n] : counts) out.push_back(fmt::format("{} {}", n, label));
  return out;
}

std::optional<std::string> summarize_layout_statuses(const Json& reply) {
  const Json* layouts = array_member(reply, "layouts");
  if (layouts == nullptr || layouts->empty()) return std::nullopt;
  // A vector of pairs keeps the statuses in the order they first appear, which a sorted map would
  // lose.
  std::vector<std::pair<std::string, std::uint64_t>> counts;
  for (const Json& layout : *layouts) {
    std::string label = json::string_or(layout, "status");
    // Renaming comes before the search, because `counts` holds display labels and the comparison
    // is made on those.
    if (label == "warnings") label = "with warnings";
    else if (label == "old-format") label = "old format";
    else if (label.empty()) label = "unchecked";
    bool found = false;
    for (auto& [seen, n] : counts)
      if (seen == label) {
        ++n;
        found = true;
        break;
      }
    // The label is moved only after the search that compares against it. Statuses "ok",
    // "warnings", "ok" end as "3 (2 ok, 1 with warnings)".
    if (!found) counts.emplace_back(std::move(label), 1);
  }
  return fmt::format("{} ({})", layouts->size(), join(status_count_texts(counts), ", "));
}

}  // namespace zw::page
