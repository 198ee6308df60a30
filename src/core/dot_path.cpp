/*
 * Types an edit's value text and writes it at a dotted path in two passes: the first only follows
 * keys that already exist and may refuse, the second creates the missing objects and assigns the
 * value.
 */
#include "core/dot_path.h"

#include <string>
#include <vector>

#include <fmt/core.h>

#include "support/numbers.h"
#include "support/utf8.h"

namespace zw {
namespace {

// The pieces are views into `path`, which must outlive them; "a..b." gives "a" and "b", and "."
// gives none.
std::vector<std::string_view> split_keys(std::string_view path) {
  std::vector<std::string_view> keys;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t dot = path.find('.', start);
    if (dot == std::string_view::npos) dot = path.size();
    if (dot > start) keys.push_back(path.substr(start, dot - start));
    start = dot + 1;
  }
  return keys;
}

}  // namespace

Json parse_edit_value(std::string_view text) {
  if (text.empty()) return Json(std::string());
  // The comma test comes before the typed ones, so "1,2" becomes the texts "1" and "2", not
  // integers.
  if (text.find(',') != std::string_view::npos && !text.starts_with('{')) {
    Json items = Json::array();
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = text.find(',', start);
      const std::size_t end = comma == std::string_view::npos ? text.size() : comma;
      items.push_back(std::string(utf8::trim(text.substr(start, end - start))));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    return items;
  }
  if (text == "true") return Json(true);
  if (text == "false") return Json(false);
  if (auto n = numbers::parse_signed_i64(text)) return Json(*n);
  return Json(std::string(text));
}

Result<void> set_json_dot_path(Json& doc, std::string_view path, std::string_view value) {
  const std::vector<std::string_view> keys = split_keys(path);
  if (keys.empty()) return Error("empty field path");
  const auto not_object = [&](std::string_view key) {
    return Error(fmt::format("{}: '{}' sits under a value, not an object", path, key));
  };

  // Walk the existing part first: a refusal can only come from there, before anything is made.
  Json* at = &doc;
  // Shared by both loops: for "a.b.c" on {"a":{}} the first stops at i = 1, where "b" is missing,
  // and the second goes on from there.
  std::size_t i = 0;
  for (; i + 1 < keys.size(); ++i) {
    if (!at->is_object()) return not_object(keys[i]);
    auto it = at->find(std::string(keys[i]));
    if (it == at->end()) break;
    at = &*it;
  }
  // Checks the parent of the last key, which the loop did not: on {"a":5} the path "a.b" is
  // refused here, naming 'b'.
  if (i + 1 == keys.size() && !at->is_object()) return not_object(keys[i]);

  // From here on every container is an object (found, or made below).
  for (; i + 1 < keys.size(); ++i) at = &((*at)[std::string(keys[i])] = Json::object());
  (*at)[std::string(keys.back())] = parse_edit_value(value);
  return {};
}

}  // namespace zw
