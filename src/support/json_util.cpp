#include "support/json_util.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/json_scan.h"

namespace zw::json {

namespace {

using Members = std::vector<std::pair<std::string, Json>>;

// Duplicate keys keep the last value, at the first key's place.
Json build_object(Members& members) {
  Json out(Json::value_t::object);
  using Base = std::vector<Json::object_t::value_type, Json::object_t::allocator_type>;
  Base& vec = out.get_ref<Json::object_t&>();
  vec.reserve(members.size());
  constexpr std::size_t kScanLimit = 16;  // beyond this, an index finds repeated keys
  std::unordered_map<std::string_view, std::size_t> index;
  for (auto& [k, v] : members) {
    std::size_t at = vec.size();
    if (index.empty()) {
      for (std::size_t i = 0; i < vec.size(); ++i)
        if (vec[i].first == k) {
          at = i;
          break;
        }
    } else if (auto it = index.find(k); it != index.end()) {
      at = it->second;
    }
    if (at != vec.size()) {
      vec[at].second = std::move(v);
      continue;
    }
    // Reserved above: the keys (which the index points into) never move.
    vec.emplace_back(std::move(k), std::move(v));
    if (!index.empty()) {
      index.emplace(vec.back().first, at);
    } else if (vec.size() == kScanLimit) {
      for (std::size_t i = 0; i < vec.size(); ++i) index.emplace(vec[i].first, i);
    }
  }
  members.clear();
  return out;
}

// The reader's refusal as its place and its reason, never the text it read: a cut-off or
// malformed file may hold a secret, and the message reaches terminals, envelopes and logs.
// nlohmann words it "parse error at line L, column C: syntax error while parsing value -
// {reason}; last read: '{text}'; expected {token}" (the reason and the token come from fixed
// lists) and a number beyond a double as "number overflow parsing '{text}'".
class ParseErrorText {
 public:
  explicit ParseErrorText(std::string_view text) : text_(text) {}

  std::string operator()(const nlohmann::detail::exception& ex, std::size_t position) const {
    std::string message = ex.what();
    // "[json.exception.parse_error.101] parse error at line 1, ..." -> the part after the tag.
    if (!message.empty() && message.front() == '[') {
      auto end = message.find("] ");
      if (end != std::string::npos) message.erase(0, end + 2);
    }
    if (!message.starts_with("parse error"))
      return fmt::format("parse error at {}: {}", place(position), reason_of(message));
    const std::size_t read = message.find(kLastRead);
    if (read == std::string::npos) return message;
    std::string expected;
    for (std::string_view token : kExpected) {
      std::string tail = fmt::format("; expected {}", token);
      if (std::string_view(message).substr(read).ends_with(tail)) {
        expected = std::move(tail);
        break;
      }
    }
    message.erase(read);
    return message + expected;
  }

 private:
  static constexpr std::string_view kLastRead = "; last read: '";
  static constexpr std::string_view kExpected[] = {"'[', '{', or a literal", "end of input", "'['", "'{'", "']'",
                                                   "'}'", "':'", "','", "string literal", "number literal",
                                                   "true literal", "false literal", "null literal"};

  // A refusal worded without a place (a number too large): the words before the quoted text.
  static std::string reason_of(std::string_view message) {
    if (message.starts_with("number overflow")) return "number overflow";
    return std::string(message.substr(0, message.find(" '")));
  }

  // "line L, column C" of the byte at `position`, counted as nlohmann counts them.
  std::string place(std::size_t position) const {
    position = std::min(position, text_.size());
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < position; ++i)
      if (text_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    return fmt::format("line {}, column {}", line, position - line_start);
  }

  std::string_view text_;
};

// Builds the value with a SAX reader so that input nested deeper than kMaxDepth stops the
// read at once (nlohmann's parser callback can only discard, never abort).
//
// Each open container is filled on its own level and put into its parent only when it closes.
// An ordered_json object is a vector of pairs with a const key, which the vector copies (value
// and all) whenever it grows: filling objects in place made every member added after a big one
// copy that big one again. Members are gathered in a vector that moves instead, and the object
// is built once, at its final size, when it closes.
class DomBuilder {
 public:
  explicit DomBuilder(std::string_view text) : describe_(text) {}

  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
  bool string(string_t& v) { return put(Json(std::move(v))); }
  bool binary(binary_t& v) { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool key(string_t& k) {
    // The member's value comes next, as a value or as a container that closes later.
    frames_[depth_ - 1].members.emplace_back(std::move(k), Json());
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    message_ = describe_(ex, position);
    return false;
  }

  Json& root() { return root_; }
  const std::string& message() const { return message_; }

 private:
  struct Frame {
    bool is_object = false;
    Json array;
    Members members;
  };

  // Places a finished value into the innermost open container, or as the root.
  bool put(Json&& v) {
    if (depth_ == 0) {
      root_ = std::move(v);
      return true;
    }
    Frame& top = frames_[depth_ - 1];
    if (top.is_object) {
      top.members.back().second = std::move(v);
    } else {
      top.array.push_back(std::move(v));
    }
    return true;
  }
  bool open(bool is_object) {
    if (depth_ >= static_cast<std::size_t>(kMaxDepth)) {
      message_ = fmt::format("JSON nesting is deeper than {} levels", kMaxDepth);
      return false;
    }
    // Frames are kept once made, so a level's member vector is reused by the next container there.
    if (depth_ == frames_.size()) frames_.emplace_back();
    Frame& f = frames_[depth_++];
    f.is_object = is_object;
    if (!is_object) f.array = Json::array();
    return true;
  }
  bool close() {
    Frame& f = frames_[--depth_];
    return put(f.is_object ? build_object(f.members) : std::move(f.array));
  }

  ParseErrorText describe_;
  Json root_;
  std::vector<Frame> frames_;
  std::size_t depth_ = 0;
  std::string message_;
};

// A quick reader for well-formed text, the usual case. It takes only what the full reader takes,
// to the same value, and gives up (nullopt) on anything else: an error, or a rare form such as an
// integer beyond 64 bits. The full reader then reads the text again and words the refusal. The
// full reader's lexer copies every byte through a per-character call; this one scans spans.
class QuickReader {
 public:
  explicit QuickReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  std::optional<Json> read() {
    Json out;
    skip_space();
    if (!value(out, 0)) return std::nullopt;
    skip_space();
    if (p_ != end_) return std::nullopt;
    return out;
  }

 private:
  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  bool value(Json& out, std::size_t depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return object(out, depth + 1);
      case '[':
        return array(out, depth + 1);
      case '"': {
        std::string text;
        if (!string(text)) return false;
        out = Json(std::move(text));
        return true;
      }
      case 't':
        out = Json(true);
        return literal("true");
      case 'f':
        out = Json(false);
        return literal("false");
      case 'n':
        out = Json(nullptr);
        return literal("null");
      default:
        return number(out);
    }
  }

  bool object(Json& out, std::size_t depth) {
    if (depth > static_cast<std::size_t>(kMaxDepth)) return false;
    ++p_;
    if (members_.size() < depth) members_.resize(depth);
    Members& members = members_[depth - 1];
    members.clear();
    skip_space();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      out = Json::object();
      return true;
    }
    while (true) {
      if (p_ == end_ || *p_ != '"') return false;
      std::string key;
      if (!string(key)) return false;
      skip_space();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      skip_space();
      Json member;
      // The level's vector may move when deeper levels are added: index it afresh.
      if (!value(member, depth)) return false;
      members_[depth - 1].emplace_back(std::move(key), std::move(member));
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == '}') break;
      if (*p_ != ',') return false;
      ++p_;
      skip_space();
    }
    ++p_;
    out = build_object(members_[depth - 1]);
    return true;
  }

  bool array(Json& out, std::size_t depth) {
    if (depth > static_cast<std::size_t>(kMaxDepth)) return false;
    ++p_;
    out = Json::array();
    auto& items = out.get_ref<Json::array_t&>();
    skip_space();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    while (true) {
      Json item;
      if (!value(item, depth)) return false;
      items.push_back(std::move(item));
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == ']') break;
      if (*p_ != ',') return false;
      ++p_;
      skip_space();
    }
    ++p_;
    return true;
  }

  // At the opening quote. Control characters, bad escapes and ill-formed UTF-8 give up.
  bool string(std::string& out) {
    ++p_;
    while (true) {
      const char* run = p_;
      while (p_ != end_) {
        auto c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++p_;
      }
      out.append(run, p_);
      if (p_ == end_) return false;
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        if (!utf8_sequence(out)) return false;
        continue;
      }
      if (!escape(out)) return false;
    }
  }

  // One well-formed UTF-8 sequence, copied to `out`.
  bool utf8_sequence(std::string& out) {
    const std::ptrdiff_t n = scan::utf8_sequence(p_, end_);
    if (n == 0) return false;
    out.append(p_, static_cast<std::size_t>(n));
    p_ += n;
    return true;
  }

  // At the backslash.
  bool escape(std::string& out) { return scan::escape(p_, end_, out); }

  bool number(Json& out) {
    scan::Number n;
    if (!scan::number(p_, end_, n)) return false;
    switch (n.kind) {
      case scan::Number::Kind::floating: out = Json(n.d); break;
      case scan::Number::Kind::signed_integer: out = Json(n.i); break;
      case scan::Number::Kind::unsigned_integer: out = Json(n.u); break;
    }
    return true;
  }

  const char* p_;
  const char* end_;
  std::vector<Members> members_;  // one per nesting level, reused by the containers there
};

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

bool has_bom(std::string_view bytes) { return bytes.starts_with("\xEF\xBB\xBF"); }

Result<Json> parse(std::string_view text) {
  if (has_bom(text)) return Error("JSON text starts with a byte order mark");
  DomBuilder builder(text);
  bool ok = false;
  try {
    if (auto quick = QuickReader(text).read()) return std::move(*quick);
    ok = Json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const std::exception& e) {
    // Only allocation failures can come here; keep them a value as well.
    return Error(e.what());
  }
  if (!ok) return Error(builder.message().empty() ? std::string("invalid JSON") : builder.message());
  // The library's reader takes a NUL byte for the end of its input. Only white space may follow
  // the document, so a NUL there (or anything after it) makes the text not JSON.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    const std::string_view before = text.substr(0, nul);
    const std::size_t line_start = before.rfind('\n');
    const std::size_t column = line_start == std::string_view::npos ? nul + 1 : nul - line_start;
    return Error(fmt::format("parse error at line {}, column {}: only white space may follow the JSON document",
                             std::count(before.begin(), before.end(), '\n') + 1, column));
  }
  return std::move(builder.root());
}

bool strict_equal(const Json& a, const Json& b) {
  using T = Json::value_t;
  auto is_int = [](const Json& j) {
    return j.type() == T::number_integer || j.type() == T::number_unsigned;
  };
  if (is_int(a) && is_int(b)) {
    if (a.type() == b.type()) return a == b;
    // One signed, one unsigned: equal only when the signed one is not negative.
    const Json& s = a.type() == T::number_integer ? a : b;
    const Json& u = a.type() == T::number_integer ? b : a;
    auto sv = s.get<std::int64_t>();
    return sv >= 0 && static_cast<std::uint64_t>(sv) == u.get<std::uint64_t>();
  }
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case T::object: {
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto other = b.find(it.key());
        if (other == b.end() || !strict_equal(*it, *other)) return false;
      }
      return true;
    }
    case T::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!strict_equal(a[i], b[i])) return false;
      return true;
    }
    default:
      return a == b;
  }
}

std::string pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool swap_remove(Json& object, std::string_view key) {
  if (!object.is_object()) return false;
  auto& members = object.get_ref<Json::object_t&>();
  using Base = std::vector<Json::object_t::value_type, Json::object_t::allocator_type>;
  Base& vec = members;
  std::size_t i = 0;
  while (i < vec.size() && vec[i].first != key) ++i;
  if (i == vec.size()) return false;
  if (i + 1 != vec.size()) {
    // The key is const, so the last member is rebuilt in the freed place rather than assigned.
    [&]() noexcept {
      std::destroy_at(&vec[i]);
      std::construct_at(&vec[i], std::move(vec.back()));
    }();
  }
  vec.pop_back();
  return true;
}

std::optional<std::int64_t> as_i64(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer:
      return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      auto u = value.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return static_cast<std::int64_t>(u);
    }
    case Json::value_t::number_float: {
      double d = value.get<double>();
      // 2^63 itself is out of range; every double below it converts exactly.
      if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        return std::nullopt;
      return static_cast<std::int64_t>(d);
    }
    case Json::value_t::string: {
      const auto& s = value.get_ref<const std::string&>();
      std::string_view digits = s;
      if (digits.starts_with('-')) digits.remove_prefix(1);
      if (!is_digits(digits)) return std::nullopt;
      std::int64_t out = 0;
      auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
      if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
      return out;
    }
    default:
      return std::nullopt;
  }
}

std::optional<std::uint64_t> as_u64(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_unsigned:
      return value.get<std::uint64_t>();
    case Json::value_t::number_integer: {
      auto v = value.get<std::int64_t>();
      if (v < 0) return std::nullopt;
      return static_cast<std::uint64_t>(v);
    }
    case Json::value_t::number_float: {
      double d = value.get<double>();
      if (!std::isfinite(d) || d != std::trunc(d) || d < 0 || d >= 18446744073709551616.0) return std::nullopt;
      return static_cast<std::uint64_t>(d);
    }
    case Json::value_t::string: {
      const auto& s = value.get_ref<const std::string&>();
      if (!is_digits(s)) return std::nullopt;
      std::uint64_t out = 0;
      auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
      if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
      return out;
    }
    default:
      return std::nullopt;
  }
}

std::optional<double> as_f64(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_unsigned:
      return static_cast<double>(value.get<std::uint64_t>());
    case Json::value_t::number_integer:
      return static_cast<double>(value.get<std::int64_t>());
    case Json::value_t::number_float:
      return value.get<double>();
    default:
      return std::nullopt;
  }
}

const Json* find(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

const Json* find(const Json* value, std::string_view key) { return value != nullptr ? find(*value, key) : nullptr; }

std::optional<std::string> string_field(const Json& value, std::string_view key) {
  const Json* member = find(value, key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

std::optional<std::string> string_field(const Json* object, std::string_view key) {
  if (object == nullptr) return std::nullopt;
  return string_field(*object, key);
}

std::optional<std::string> non_empty_string_field(const Json& value, std::string_view key) {
  const std::string* text = string_ref(&value, key);
  if (text == nullptr || text->empty()) return std::nullopt;
  return *text;
}

const std::string* string_ref(const Json* object, std::string_view key) {
  const Json* member = object != nullptr ? find(*object, key) : nullptr;
  return member != nullptr && member->is_string() ? &member->get_ref<const std::string&>() : nullptr;
}

std::string string_or(const Json& value, std::string_view key, std::string_view fallback) {
  return string_or(&value, key, fallback);
}

std::string string_or(const Json* object, std::string_view key, std::string_view fallback) {
  const std::string* text = string_ref(object, key);
  return text != nullptr ? *text : std::string(fallback);
}

std::string string_at_pointer(const Json& value, std::string_view pointer) {
  const Json* v = at_pointer(value, pointer);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

bool is_true(const Json* value) { return value != nullptr && value->is_boolean() && value->get<bool>(); }

std::vector<std::string> string_elements(const Json* array) {
  std::vector<std::string> out;
  if (array == nullptr || !array->is_array()) return out;
  for (const Json& e : *array)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

std::optional<std::uint64_t> non_negative_integer(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) {
    const std::int64_t v = value->get<std::int64_t>();
    if (v >= 0) return static_cast<std::uint64_t>(v);
  }
  return std::nullopt;
}

}  // namespace zw::json

namespace zw::json {

const Json* element(const Json& value, std::uint64_t index) {
  if (!value.is_array() || index >= value.size()) return nullptr;
  return &value[static_cast<std::size_t>(index)];
}

Json* element(Json& value, std::uint64_t index) {
  return const_cast<Json*>(element(static_cast<const Json&>(value), index));
}

namespace {

// One reference token with its escapes undone; nothing for a "~" not followed by 0 or 1.
std::optional<std::string> unescape_token(std::string_view token) {
  std::string out;
  out.reserve(token.size());
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (token[i] != '~') {
      out.push_back(token[i]);
      continue;
    }
    if (i + 1 == token.size() || (token[i + 1] != '0' && token[i + 1] != '1')) return std::nullopt;
    out.push_back(token[i + 1] == '0' ? '~' : '/');
    ++i;
  }
  return out;
}

// An array index token: "0" or digits without a leading zero, within 64 bits.
std::optional<std::uint64_t> index_token(std::string_view token) {
  if (!is_digits(token) || (token.size() > 1 && token.front() == '0')) return std::nullopt;
  std::uint64_t out = 0;
  auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), out);
  if (ec != std::errc() || p != token.data() + token.size()) return std::nullopt;
  return out;
}

}  // namespace

const Json* at_pointer(const Json& value, std::string_view pointer) {
  if (pointer.empty()) return &value;
  if (pointer.front() != '/') return nullptr;
  const Json* current = &value;
  std::string_view rest = pointer.substr(1);
  while (true) {
    std::size_t slash = rest.find('/');
    std::string_view raw = rest.substr(0, slash);
    auto token = unescape_token(raw);
    if (!token) return nullptr;
    if (current->is_object()) {
      current = find(*current, *token);
    } else if (current->is_array()) {
      auto index = index_token(*token);
      current = index ? element(*current, *index) : nullptr;
    } else {
      return nullptr;
    }
    if (current == nullptr) return nullptr;
    if (slash == std::string_view::npos) return current;
    rest.remove_prefix(slash + 1);
  }
}

Json* at_pointer(Json& value, std::string_view pointer) {
  return const_cast<Json*>(at_pointer(static_cast<const Json&>(value), pointer));
}

}  // namespace zw::json

namespace zw::json {

namespace {

// A raw number is held as a binary value of its text: JSON text never yields binary otherwise.
Json make_raw_number(std::string_view text) {
  return Json::binary(std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Where a number token of the text reads differently from its text. nlohmann's reader delivers
// floats (a fraction, an exponent, or an integer beyond 64 bits) and signed (negative) integers
// each in text order, so the n-th of each kind names one token.
struct NumberTokens {
  std::unordered_map<std::size_t, std::string> float_text;  // floats beyond a double's range
  std::vector<std::size_t> negative_zeros;                   // integer "-0" (read as 0), by signed index
  std::string patched;  // the text with each out-of-range float swapped for a same-length finite one
};

// Scans the number tokens of `text` outside strings. Not a validator: parse() is the judge.
NumberTokens scan_numbers(std::string_view text) {
  NumberTokens out;
  std::size_t floats = 0, negatives = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      ++i;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    bool is_float = false;
    for (++i; i < text.size(); ++i) {
      const char d = text[i];
      if (d == '.' || d == 'e' || d == 'E') {
        is_float = true;
      } else if (!((d >= '0' && d <= '9') || d == '+' || d == '-')) {
        break;
      }
    }
    const std::string_view token = text.substr(start, i - start);
    if (!is_float) {
      const bool negative = token.starts_with('-');
      bool fits = false;
      if (negative) {
        std::int64_t v = 0;
        auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
        fits = ec == std::errc() && p == token.data() + token.size();
      } else {
        std::uint64_t v = 0;
        auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
        fits = ec == std::errc() && p == token.data() + token.size();
      }
      if (fits) {
        // Only negative integers come as signed ones.
        if (negative) {
          if (token == "-0") out.negative_zeros.push_back(negatives);
          ++negatives;
        }
        continue;
      }
    }
    const std::size_t index = floats++;
    double d = 0;
    auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), d);
    const bool finite = ec == std::errc() && std::isfinite(d);
    if (finite || token.size() < 3) continue;
    // Out of a double's range: parse() refuses it, so the reader is handed "0.0..." in its place.
    if (out.patched.empty()) out.patched = std::string(text);
    out.patched.replace(start, token.size(), "0." + std::string(token.size() - 2, '0'));
    out.float_text.emplace(index, std::string(token));
  }
  return out;
}

// The value reader with the numbers that would not come back as they came kept as raw numbers.
class UserFileBuilder : public DomBuilder {
 public:
  UserFileBuilder(std::string_view text, const NumberTokens& tokens) : DomBuilder(text), tokens_(tokens) {}

  bool number_integer(number_integer_t v) {
    const std::size_t index = integers_++;
    for (std::size_t at : tokens_.negative_zeros)
      if (at == index) return raw("-0");
    return DomBuilder::number_integer(v);
  }
  bool number_float(number_float_t v, const string_t& text) {
    const std::size_t index = floats_++;
    if (auto it = tokens_.float_text.find(index); it != tokens_.float_text.end()) return raw(it->second);
    if (compact(Json(v)) != text) return raw(text);
    return DomBuilder::number_float(v, text);
  }

 private:
  bool raw(std::string_view text) {
    Json value = make_raw_number(text);
    return binary(value.get_ref<binary_t&>());
  }

  const NumberTokens& tokens_;
  std::size_t integers_ = 0;
  std::size_t floats_ = 0;
};

void write_user_value(const Json& value, std::size_t level, std::string& out) {
  switch (value.type()) {
    case Json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      std::size_t i = 0;
      for (auto it = value.begin(); it != value.end(); ++it, ++i) {
        out.append(2 * (level + 1), ' ');
        out += compact(Json(it.key()));
        out += ": ";
        write_user_value(it.value(), level + 1, out);
        out += i + 1 < value.size() ? ",\n" : "\n";
      }
      out.append(2 * level, ' ');
      out += '}';
      return;
    }
    case Json::value_t::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      for (std::size_t i = 0; i < value.size(); ++i) {
        out.append(2 * (level + 1), ' ');
        write_user_value(value[i], level + 1, out);
        out += i + 1 < value.size() ? ",\n" : "\n";
      }
      out.append(2 * level, ' ');
      out += ']';
      return;
    }
    default:
      if (std::optional<std::string_view> raw = raw_number_text(value)) {
        out += *raw;
      } else {
        out += compact(value);
      }
  }
}

}  // namespace

Result<Json> parse_user_file(std::string_view text) {
  const NumberTokens tokens = scan_numbers(text);
  const std::string_view read = tokens.patched.empty() ? text : std::string_view(tokens.patched);
  // The one parse rule and its errors: a text parse() refuses is refused with parse()'s words.
  if (Result<Json> plain = parse(read); !plain) {
    if (read.data() == text.data()) return plain;
    return parse(text);
  }
  UserFileBuilder builder(read, tokens);
  try {
    if (!Json::sax_parse(read.begin(), read.end(), &builder))
      return Error(builder.message().empty() ? std::string("invalid JSON") : builder.message());
  } catch (const std::exception& e) {
    return Error(e.what());
  }
  return std::move(builder.root());
}

std::string pretty_user_file(const Json& value) {
  std::string out;
  write_user_value(value, 0, out);
  return out;
}

std::optional<std::string_view> raw_number_text(const Json& value) {
  if (!value.is_binary()) return std::nullopt;
  const Json::binary_t& bytes = value.get_binary();
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace zw::json
