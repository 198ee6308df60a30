// Distributor links of component pages, and group pages.
#include <algorithm>
#include <array>

#include <fmt/core.h>

#include "core/lint/checks.h"
#include "core/lint/rules.h"
#include "support/json_util.h"
#include "support/utf8.h"

namespace zw {

namespace {

// Checks a page's component record in two independent rules that return their findings as lists of
// issues. The link rule takes the record from the context or else from page.json, tests the
// digikey, mouser and lcsc rows of a table against its distributor_links, and grades the result by
// how many rows stay unsatisfied. The group rule validates component.group and collects its errors
// instead of stopping at the first, except when the group itself is absent.
struct Distributor {
  std::string_view name;
  std::array<std::string_view, 2> keys;  // an empty second key: none
};

// Rows are reported in this order. The lcsc row accepts either of its keys, so {"jlcpcb": false}
// alone settles lcsc and leaves digikey and mouser missing.
constexpr Distributor kDistributors[] = {{"digikey", {"digikey", ""}}, {"mouser", {"mouser", ""}}, {"lcsc", {"lcsc", "jlcpcb"}}};

bool real_part_number(const std::string& s) {
  std::string_view t = utf8::trim(s);
  return !t.empty() && !looks_like_placeholder(t);
}

// An explicit false counts as an answer, while true does not, since it gives no number. Objects
// need a string under "part"; null, numbers and arrays fail.
bool satisfies(const Json& v) {
  if (v.is_boolean()) return !v.get<bool>();
  if (v.is_string()) return real_part_number(v.get_ref<const std::string&>());
  if (v.is_object()) {
    auto part = v.find("part");
    return part != v.end() && part->is_string() && real_part_number(part->get_ref<const std::string&>());
  }
  return false;
}

bool is_listed_key(std::string_view k) { return k == "digikey" || k == "mouser" || k == "lcsc" || k == "jlcpcb"; }

LintIssue error(std::string message) { return {std::move(message), std::nullopt, LintSeverity::Error}; }

}  // namespace

std::vector<LintIssue> lint_distributor_links(LintContext& ctx) {
  std::optional<Json> record;
  // A component member in the context wins, and page.json is then not read.
  if (const Json* comp = ctx.member("component")) {
    record = *comp;
  } else if (auto text = ctx.read_named_text("page.json")) {
    auto page = json::parse(*text);
    if (page && page->is_object())
      if (auto it = page->find("component"); it != page->end()) record = *it;
  }
  // With no component found, or a page.json that does not parse to an object, the rule stays
  // silent. A component that is not an object goes on and counts as having no links.
  if (!record) return {};
  const Json* links = nullptr;
  // The pointer refers into the local copy in record, so record must stay alive and unchanged
  // while links is used.
  if (record->is_object())
    if (auto it = record->find("distributor_links"); it != record->end()) links = &*it;
  std::vector<std::string_view> missing;
  for (const auto& d : kDistributors) {
    bool ok = false;
    if (links && links->is_object()) {
      for (std::string_view key : d.keys) {
        if (key.empty()) continue;
        auto it = links->find(key);
        if (it != links->end() && satisfies(*it)) {
          ok = true;
          break;
        }
      }
    }
    if (!ok) missing.push_back(d.name);
  }
  if (missing.empty()) return {};
  auto warning_for = [](std::string_view names) {
    return LintIssue{fmt::format(
                         "component is missing distributor number(s): {} (component.distributor_links). Sourcing "
                         "tools (BOM panels, shelfkeeper, parts search) key on these; add each real distributor part "
                         "number, or set a distributor to false ONLY when the part is genuinely not carried there "
                         "(e.g. \"mouser\": false)",
                         names),
                     std::nullopt, LintSeverity::Warning};
  };
  std::string names;
  for (std::size_t i = 0; i < missing.size(); ++i) names += fmt::format("{}{}", i ? ", " : "", missing[i]);
  // The 3 is the number of rows in kDistributors and must change with it: one or two missing rows
  // only warn.
  if (missing.size() < 3) return {warning_for(names)};
  // With every row missing, a usable link under some other key still lowers the error to a
  // warning. Listed keys are skipped because they have already failed above.
  if (links && links->is_object())
    for (const auto& [key, value] : links->items())
      if (!is_listed_key(key) && is_usable_distributor_link(value)) return {warning_for(names)};
  return {error(fmt::format(
      "DISTRIBUTOR_NUMBERS_REQUIRED: a new component page is refused at create/first publish with none of digikey, "
      "mouser, lcsc in component.distributor_links (missing: {}). Name at least one real number, a {{part}} object, "
      "or an explicit false per distributor not carrying the part",
      names))};
}

std::vector<LintIssue> lint_group_page(LintContext& ctx) {
  std::vector<LintIssue> out;
  const Json* comp = ctx.member("component");
  const Json* group = nullptr;
  if (comp && comp->is_object())
    if (auto it = comp->find("group"); it != comp->end()) group = &*it;
  if (!group) {
    out.push_back(error("group pages require component.group ({ tier?, member_count, members? })"));
    return out;
  }
  // A group that is not an object is a record with no keys: its rules run on absent keys.
  static const Json kEmpty = Json::object();
  const Json& g = group->is_object() ? *group : kEmpty;
  auto count = g.find("member_count");
  bool count_ok = false;
  // Each integer is read in its own signedness, so an unsigned value above the signed range is not
  // turned negative and refused. A float such as 2.0 fails the integer test.
  if (count != g.end() && count->is_number_integer())
    count_ok = count->is_number_unsigned() ? count->get<std::uint64_t>() >= 2 : count->get<std::int64_t>() >= 2;
  if (!count_ok) out.push_back(error("component.group.member_count must be an integer of at least 2"));
  if (auto tier = g.find("tier"); tier != g.end()) {
    bool listed = tier->is_string() && (*tier == "class" || *tier == "series" || *tier == "cad");
    if (!listed) out.push_back(error("component.group.tier must be one of class, series, cad"));
  }
  if (auto members = g.find("members"); members != g.end()) {
    // An empty array passes, as all_of is true over no elements. The size is tested only once all
    // entries are strings: 500 pass, 501 do not.
    bool strings = members->is_array() &&
                   std::all_of(members->begin(), members->end(), [](const Json& m) { return m.is_string(); });
    if (!strings)
      out.push_back(error("component.group.members must be an array of MPN strings"));
    else if (members->size() > 500)
      out.push_back(error("component.group.members lists at most 500 MPNs"));
  }
  return out;
}

}  // namespace zw
