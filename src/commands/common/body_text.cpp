/*
 * Turns the wiki's JSON about a package body into lines of text for the terminal. print_body_view
 * and print_page_body each write a head line, then insert the lines of print_dims_check, then add
 * what is their own: the list of parts or a follow-up command. body_summary_text condenses the
 * same reply members into one line. Measurements in all of them pass through format_mm, so
 * rounding and the handling of odd values are decided there. No state is kept between calls.
 */
#include "commands/common/body_text.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/core.h>

#include "support/json_util.h"
#include "support/numbers.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw {

namespace {

std::string text_of(const Json& object, std::string_view key) {
  return json::string_field(object, key).value_or("");
}

// Treats an empty text like a missing one, so callers can drop the brackets or spacing around it
// along with the value.
std::optional<std::string> non_empty_text(const Json& object, std::string_view key) {
  auto v = json::string_field(object, key);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

const Json* box_size(const Json& record) {
  const Json* box = json::find(record, "box");
  return box == nullptr ? nullptr : json::find(*box, "size");
}

// A count that is missing, or not a non-negative integer, gets the same wording as zero.
std::string sharing_text(const Json& reply) {
  const std::optional<std::uint64_t> n = json::non_negative_integer(json::find(reply, "sharedWith"));
  if (!n || *n == 0) return "no other part shares it";
  if (*n == 1) return "shared with 1 other part";
  return fmt::format("shared with {} other parts", *n);
}

}  // namespace

std::string format_mm(const Json& value) {
  if (!value.is_number()) return "0";
  const double v = value.get<double>();
  // Scaling by 1000 before rounding keeps three decimals: 12.3456 becomes 12345.6, then 12346,
  // then 12.346.
  const double scaled = v * 1000.0;
  // A value too large to scale has no decimals left to round.
  const double rounded = std::isfinite(scaled) ? std::round(scaled) / 1000.0 : v;
  // The comparison with 0.0 also catches negative zero: -0.0004 scales to -0.4, rounds to -0 and
  // is written "0". Infinity and NaN end here as well.
  if (rounded == 0.0 || !std::isfinite(rounded)) return "0";
  return numbers::shortest(rounded);
}

std::string format_mm(const Json* value) { return value == nullptr ? std::string("0") : format_mm(*value); }

std::string format_delta_mm(const Json* value) {
  std::string text = format_mm(value);
  // Negative numbers already bring their minus from format_mm, so 0.25 gives "+0.25" and -0.25
  // gives "-0.25".
  if (value != nullptr && value->is_number() && value->get<double>() > 0) text.insert(0, "+");
  return text;
}

std::string short_sha(std::string_view sha) { return std::string(utf8::take_chars(sha, 12)); }

std::optional<std::string> format_box_mm(const Json* value) {
  if (value == nullptr || !value->is_array() || value->size() != 3) return std::nullopt;
  // Only the array's length decides whether there is a box; an element that is not a number shows
  // as 0, so [10, null, 2.5] gives "10 x 0 x 2.5 mm".
  return fmt::format("{} x {} x {} mm", format_mm((*value)[0]), format_mm((*value)[1]), format_mm((*value)[2]));
}

std::vector<std::string> print_dims_check(const Json* facts, const Json* check) {
  std::vector<std::string> lines;
  if (facts == nullptr || !facts->is_object()) return lines;

  if (const Json* dims = json::find(*facts, "dims"); dims != nullptr && dims->is_object()) {
    std::vector<std::string> sizes;
    // Unlike format_box_mm, this skips a size that is missing or not a number, so the line may
    // show fewer than three values.
    for (std::string_view key : {"lengthMm", "widthMm", "heightMm"})
      if (const Json* v = json::find(*dims, key); v != nullptr && v->is_number()) sizes.push_back(format_mm(*v));
    // Without at least one size the whole measured line is left out, including its source and
    // date.
    if (!sizes.empty()) {
      std::vector<std::string> by;
      if (auto s = non_empty_text(*dims, "source")) by.push_back(std::move(*s));
      if (auto s = non_empty_text(*dims, "measuredAt")) by.push_back(std::move(*s));
      lines.push_back(fmt::format("  measured  {} mm{}", join(sizes, " x "),
                                  by.empty() ? std::string() : fmt::format("  ({})", join(by, ", "))));
    }
  }

  // Lists the names of the remaining facts, not their values. `dims` has its own line above, and
  // the two update stamps are left out.
  std::vector<std::string> names;
  for (const auto& [key, value] : facts->items())
    if (key != "updatedBy" && key != "updatedAt" && key != "dims") names.push_back(key);
  if (!names.empty()) lines.push_back("  facts     " + join(names, ", "));

  if (check != nullptr && check->is_object()) {
    const Json* tol = json::find(*check, "tolMm");
    // The default of 0.1 applies only when `tolMm` is absent; a present value of another kind goes
    // through format_mm and shows as "0".
    const std::string tolerance = tol != nullptr ? format_mm(*tol) : std::string("0.1");
    const Json* match = json::find(*check, "match");
    // Only a boolean true counts as a match. A `match` that is missing or of another kind takes
    // the branch that reports a difference.
    if (match != nullptr && match->is_boolean() && match->get<bool>()) {
      lines.push_back(fmt::format("  check     matches the model within {} mm", tolerance));
    } else {
      // format_box_mm ends its text in " mm", which is cut off here because the sentence writes
      // the unit itself, after the deltas: "(10 x 5 x 2.5) by +0.1, 0, -0.2 mm".
      std::string model = format_box_mm(json::find(*check, "model")).value_or("");
      while (model.ends_with(" mm")) model.resize(model.size() - 3);
      std::vector<std::string> deltas;
      if (const Json* d = json::find(*check, "deltas"); d != nullptr && d->is_array())
        for (const Json& e : *d) deltas.push_back(format_delta_mm(&e));
      lines.push_back(fmt::format("  check     DIFFERS from the model ({}) by {} mm, tolerance {} mm", model,
                                  join(deltas, ", "), tolerance));
    }
  }
  return lines;
}

std::vector<std::string> print_body_view(const Json& record) {
  std::vector<std::string> lines;
  const std::string sha = text_of(record, "sha256");
  const std::uint64_t parts = json::non_negative_integer(json::find(record, "publicParts")).value_or(0);
  lines.push_back(fmt::format("body {}  {}  {} public part{}", short_sha(sha),
                              format_box_mm(box_size(record)).value_or("no box"), parts, parts == 1 ? "" : "s"));
  for (std::string& l : print_dims_check(json::find(record, "facts"), json::find(record, "dimsCheck")))
    lines.push_back(std::move(l));
  if (const Json* pages = json::find(record, "pages"); pages != nullptr && pages->is_array() && !pages->empty()) {
    lines.push_back("parts:");
    for (const Json& p : *pages) {
      const std::optional<std::string> mpn = non_empty_text(p, "mpn");
      lines.push_back(fmt::format("  {}  {}{}", text_of(p, "ref"), mpn ? *mpn + "  " : std::string(),
                                  text_of(p, "title")));
    }
  }
  if (auto next = json::non_negative_integer(json::find(record, "next"))) {
    // The number shown is one above `next`, so 50 reads "from part 51". For the largest 64-bit
    // value the addition would wrap to 0, so its successor is written out as text.
    const std::string from = *next == std::numeric_limits<std::uint64_t>::max() ? std::string("18446744073709551616")
                                                                                : fmt::format("{}", *next + 1);
    // The command carries the full digest, not the 12-character form of the head line.
    lines.push_back(fmt::format("  ... more from part {}: zorv-wiki body {} --all", from, sha));
  }
  return lines;
}

std::vector<std::string> print_page_body(const Json& reply, std::string_view page_ref) {
  std::vector<std::string> lines;
  // The page named by the reply wins over the reference the caller passed in.
  const std::string page = non_empty_text(reply, "page").value_or(std::string(page_ref));
  const std::string sha = text_of(reply, "sha256");
  const std::optional<std::string> source = non_empty_text(reply, "source");
  lines.push_back(fmt::format("{}  body {}  {}  {}{}", page, short_sha(sha),
                              format_box_mm(box_size(reply)).value_or("no box"), sharing_text(reply),
                              source ? fmt::format("  ({})", *source) : std::string()));
  for (std::string& l : print_dims_check(json::find(reply, "facts"), json::find(reply, "dimsCheck")))
    lines.push_back(std::move(l));
  // With no digest there is nothing to look up, so the suggested command is left out.
  if (!sha.empty()) lines.push_back("  parts on this body: zorv-wiki body " + sha);
  return lines;
}

std::optional<std::string> body_summary_text(const Json& body) {
  const std::optional<std::string> sha = json::string_field(body, "sha256");
  // A digest is required here, while the views above still print their head line without one. The
  // result reads like "0123456789ab (upload), shared with 2 other parts".
  if (!sha) return std::nullopt;
  const std::optional<std::string> source = non_empty_text(body, "source");
  return fmt::format("{}{}, {}", short_sha(*sha), source ? fmt::format(" ({})", *source) : std::string(),
                     sharing_text(body));
}

}  // namespace zw
