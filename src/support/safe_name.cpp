#include "support/safe_name.h"

#include <optional>

#include "support/utf8.h"

namespace zw {

namespace {

// C0 controls, DEL and the C1 range (as scalar values).
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

bool is_safe_name(std::string_view value) {
  if (value.empty() || value.size() > 255 || value == "." || value == "..") return false;
  std::size_t pos = 0;
  while (pos < value.size()) {
    auto c = utf8::next_scalar(value, pos);
    // Bytes that are not UTF-8 still make one plain component: an ill-formed run never
    // holds an ASCII byte, so no "/" or control character hides in it.
    if (!c) continue;
    if (*c == '/' || *c == '\\' || is_control(*c)) return false;
  }
  return true;
}

bool is_safe_relative_path(std::string_view path) {
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    if (!is_safe_name(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start)))
      return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool is_round_trip_name(std::string_view path) {
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7F || c == '"') return false;
  return utf8::is_valid(path);
}

Result<void> check_safe_name(std::string_view kind, std::string_view value, std::string_view source) {
  if (is_safe_name(value)) return ok();
  return Error::format("unsafe {} name '{}' from {}; nothing was changed", kind, utf8::decode_lossy(value),
                       source);
}

bool is_passable_argument(std::string_view value) {
  if (value.empty() || value.front() == '-') return false;
  std::size_t pos = 0;
  while (pos < value.size()) {
    const std::optional<char32_t> c = utf8::next_scalar(value, pos);
    if (!c || is_control(*c) || utf8::is_white_space(*c)) return false;
  }
  return true;
}

}  // namespace zw
