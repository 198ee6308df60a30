// Pieces shared by the rows of every data-code family.
#include "hints/data_code_families.h"
#include "hints/hints.h"
#include "hints/read.h"
#include "support/json_util.h"

namespace zw::hints::detail {

Hint row_hint(HintLevel level, std::string_view code, std::string message, std::string_view action,
              std::string_view cmd) {
  Hint h = make_hint_owned(level, code, std::move(message));
  // Empty views are the defaults of both parameters, so a row that leaves out its action or
  // command skips the matching step here.
  if (!action.empty()) h = add_hint_action(std::move(h), action);
  if (!cmd.empty()) h = add_hint_cmd(std::move(h), cmd);
  return h;
}

std::optional<std::string> field(const Json* data, std::string_view key) { return json_field_text(data, key); }

std::string field_or(const Json* data, std::string_view key, std::string_view fallback) {
  auto v = field(data, key);
  return v ? std::move(*v) : std::string(fallback);
}

std::vector<std::string> text_list(const Json* data, std::string_view key) {
  return json::string_elements(member(data, key));
}

std::vector<const Json*> object_list(const Json* data, std::string_view key) {
  std::vector<const Json*> out;
  const Json* list = member(data, key);
  if (list == nullptr || !list->is_array()) return out;
  // A wrong element leaves a nullptr in its place, so positions still match the reply: [{...}, 5]
  // gives two entries. The pointers borrow from `data`, which must outlive the result.
  for (const Json& e : *list) out.push_back(e.is_object() ? &e : nullptr);
  return out;
}

std::string page_text(const Json* data, std::string_view fallback) {
  auto owner = field(data, "owner");
  auto slug = field(data, "slug");
  // The slug decides: an owner without a slug names no page and gives the fallback.
  if (!slug) return std::string(fallback);
  if (!owner) return *slug;
  return *owner + "/" + *slug;
}

std::string cmd_value(const std::optional<std::string>& value, std::string_view placeholder) {
  return value ? quote_cmd_value(*value) : std::string(placeholder);
}

std::string cmd_field(const Json* data, std::string_view key, std::string_view placeholder) {
  return cmd_value(field(data, key), placeholder);
}

std::string cmd_owner_slug(const Json* data) {
  // Each half falls back by itself, so a reply with only the slug "amp" gives "<owner>/amp".
  return cmd_field(data, "owner", "<owner>") + "/" + cmd_field(data, "slug", "<slug>");
}

}  // namespace zw::hints::detail
