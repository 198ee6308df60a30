// config.json's own reader and writer. The general JSON parser keeps the last of two equal
// keys and skips a byte-order mark, both of which this file must refuse, and the written bytes
// are fixed; so both directions are done here by hand.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "config/config.h"
#include "support/json_util.h"
#include "support/utf8.h"

namespace zw {
namespace {

// Bounds the recursion of skip_value, the one reader method that calls itself, so a deeply nested
// unknown member ends in an error and not in an exhausted stack.
constexpr int kMaxNesting = json::kMaxDepth;

// A single forward pass over the text: each parsing method starts at pos_, moves it past what it
// accepted and leaves it on the next unread byte. The first failure goes straight up through
// ZW_TRY to read(), which drops the half-filled Config, so a caller gets a complete Config or an
// error. Methods that test for their opening character with peek() need skip_ws() and an at_end()
// check before them.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  // Accepts the two forms of the struct, an object with named members or an array with the members
  // in fixed order. A text that is empty or only white space is an error, not a default Config.
  Result<Config> read() {
    Config config;
    skip_ws();
    if (at_end()) return fail("EOF while parsing a value");
    if (peek() == '{') {
      ZW_TRY_VOID(read_object_form(config));
    } else if (peek() == '[') {
      ZW_TRY_VOID(read_array_form(config));
    } else {
      // The position is saved because describe_scalar moves the cursor past the value, and the
      // message must point at where it begins. A leading byte-order mark also lands here: it is
      // not white space and starts no JSON value, so describe_scalar refuses it with "expected
      // value".
      std::size_t start = pos_;
      std::string_view kind = ZW_TRY(describe_scalar());
      return fail_at(start, fmt::format("invalid type: {}, expected struct Config", kind));
    }
    // White space may follow the closing bracket, but a second value or a stray character makes
    // the whole text invalid.
    skip_ws();
    if (!at_end()) return fail("trailing characters");
    return config;
  }

 private:
  bool at_end() const { return pos_ >= s_.size(); }
  // Needs !at_end(): the index is not checked here.
  char peek() const { return s_[pos_]; }

  void skip_ws() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
  }

  Error fail_at(std::size_t at, std::string message) const {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < at && i < s_.size(); ++i) {
      if (s_[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    return Error(fmt::format("{} at line {} column {}", message, line, column));
  }
  Error fail(std::string message) const { return fail_at(pos_, std::move(message)); }

  // Skips white space before the character but not after it; the value readers skip their own.
  // `what` completes the end-of-text message only.
  Result<void> expect(char c, std::string_view what) {
    skip_ws();
    if (at_end()) return fail(fmt::format("EOF while parsing {}", what));
    if (peek() != c) return fail(fmt::format("expected `{}`", c));
    ++pos_;
    return ok();
  }

  // Compares without moving the cursor on a mismatch. A text that ends early, such as "nul", gives
  // a shorter substr and so fails the same way. What follows the word is not examined: in "nullx"
  // the `x` is refused by the caller, which wants a comma or a closing bracket.
  Result<void> literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return fail("expected ident");
    pos_ += word.size();
    return ok();
  }

  // Returns -1 for a character that is no hex digit, which hex4 turns into an error before the
  // value is used.
  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  Result<std::uint32_t> hex4() {
    if (pos_ + 4 > s_.size()) {
      pos_ = s_.size();
      return fail("EOF while parsing a string");
    }
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hex_value(s_[pos_]);
      if (h < 0) return fail("invalid escape");
      v = v * 16 + static_cast<std::uint32_t>(h);
      ++pos_;
    }
    return v;
  }

  // At the opening quote.
  Result<std::string> string() {
    ++pos_;
    std::string out;
    for (;;) {
      if (at_end()) return fail("EOF while parsing a string");
      char c = s_[pos_];
      if (c == '"') {
        ++pos_;
        return out;
      }
      // The cast matters where char is signed: without it the bytes of a multi-byte UTF-8
      // character would be negative and be refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20)
        return fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        out.push_back(c);
        ++pos_;
        continue;
      }
      ++pos_;
      if (at_end()) return fail("EOF while parsing a string");
      char e = s_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t cp = ZW_TRY(hex4());
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (s_.substr(pos_, 2) != "\\u") return fail("unexpected end of hex escape");
            pos_ += 2;
            std::uint32_t low = ZW_TRY(hex4());
            if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          utf8::append_scalar(out, static_cast<char32_t>(cp));
          break;
        }
        default: return fail("invalid escape");
      }
    }
  }

  // Checks the JSON number grammar; returns the number's text.
  Result<std::string_view> number() {
    std::size_t start = pos_;
    auto digit = [&] { return !at_end() && peek() >= '0' && peek() <= '9'; };
    if (!at_end() && peek() == '-') ++pos_;
    if (!digit()) return fail("invalid number");
    // After a leading zero no further digit is taken. "01" therefore yields "0" and leaves the `1`
    // for the caller to refuse as an unexpected character.
    if (peek() == '0') {
      ++pos_;
    } else {
      while (digit()) ++pos_;
    }
    if (!at_end() && peek() == '.') {
      ++pos_;
      // A point needs at least one digit after it, as does an exponent below: "1." and "1e+" are
      // invalid.
      if (!digit()) return fail("invalid number");
      while (digit()) ++pos_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (!digit()) return fail("invalid number");
      while (digit()) ++pos_;
    }
    return s_.substr(start, pos_ - start);
  }

  // Reads the value at the cursor and names its kind, as type errors do. The value itself is
  // never quoted: a file may hold a token where another value belongs, and these messages reach
  // terminals, envelopes and logs. Objects and arrays are named from their first character and
  // not consumed.
  Result<std::string_view> describe_scalar() {
    if (at_end()) return fail("EOF while parsing a value");
    char c = peek();
    // The string is read to its end even though only its kind is wanted, so a broken escape or a
    // missing quote is reported before the wrong type is.
    if (c == '"') {
      (void)ZW_TRY(string());
      return std::string_view("string");
    }
    if (c == 't') {
      ZW_TRY_VOID(literal("true"));
      return std::string_view("boolean");
    }
    if (c == 'f') {
      ZW_TRY_VOID(literal("false"));
      return std::string_view("boolean");
    }
    if (c == 'n') {
      ZW_TRY_VOID(literal("null"));
      return std::string_view("null");
    }
    if (c == '{') return std::string_view("map");
    if (c == '[') return std::string_view("sequence");
    if (c == '-' || (c >= '0' && c <= '9')) {
      std::string_view n = ZW_TRY(number());
      // The kind follows the spelling, not the value: "1.0" and "1e2" are floating point, "100" is
      // an integer.
      bool fraction = n.find_first_of(".eE") != std::string_view::npos;
      return std::string_view(fraction ? "floating point" : "integer");
    }
    return fail("expected value");
  }

  // "invalid type: string for `insecure`, expected a boolean": the kind found, the member it was
  // found in and the kind wanted.
  Error wrong_type(std::size_t at, std::string_view kind, std::string_view member, std::string_view expected) const {
    return fail_at(at, fmt::format("invalid type: {} for {}, expected {}", kind, member, expected));
  }

  // Skips one complete value of any kind (members the program does not know).
  Result<void> skip_value(int depth) {
    skip_ws();
    if (at_end()) return fail("EOF while parsing a value");
    char c = peek();
    if (c != '{' && c != '[') {
      (void)ZW_TRY(describe_scalar());
      return ok();
    }
    // Only containers count towards the limit; a scalar at the same depth is still accepted.
    // Members of the outermost object or array start at depth 1, the outermost container itself
    // being the first level.
    if (depth >= kMaxNesting) return fail("recursion limit exceeded");
    ++pos_;
    const char close = c == '{' ? '}' : ']';
    skip_ws();
    // The closing bracket is accepted here for an empty container only. After a comma the loop
    // demands another key or value, which is how `[1,]` and `{"a":1,}` are refused.
    if (!at_end() && peek() == close) {
      ++pos_;
      return ok();
    }
    for (;;) {
      if (c == '{') {
        skip_ws();
        if (at_end()) return fail("EOF while parsing an object");
        if (peek() != '"') return fail("key must be a string");
        (void)ZW_TRY(string());
        ZW_TRY_VOID(expect(':', "an object"));
      }
      ZW_TRY_VOID(skip_value(depth + 1));
      skip_ws();
      if (at_end()) return fail(c == '{' ? "EOF while parsing an object" : "EOF while parsing a list");
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == close) {
        ++pos_;
        return ok();
      }
      return fail(c == '{' ? "expected `,` or `}`" : "expected `,` or `]`");
    }
  }

  // Null gives an empty optional, while `""` gives an optional holding an empty text, so the two
  // stay distinct. `member` arrives with its backquotes already in it, ready for wrong_type.
  Result<std::optional<std::string>> optional_text(std::string_view member) {
    skip_ws();
    if (at_end()) return fail("EOF while parsing a value");
    if (peek() == 'n') {
      ZW_TRY_VOID(literal("null"));
      return std::optional<std::string>{};
    }
    if (peek() == '"') return std::optional<std::string>{ZW_TRY(string())};
    std::size_t start = pos_;
    std::string_view kind = ZW_TRY(describe_scalar());
    return wrong_type(start, kind, member, "a string");
  }

  Result<std::optional<bool>> optional_bool(std::string_view member) {
    skip_ws();
    if (at_end()) return fail("EOF while parsing a value");
    if (peek() == 'n') {
      ZW_TRY_VOID(literal("null"));
      return std::optional<bool>{};
    }
    std::size_t start = pos_;
    // A word that merely begins like true or false falls through to describe_scalar, whose
    // literal() reports it as "expected ident" and not as a wrong type.
    if (peek() == 't' && s_.substr(pos_, 4) == "true") {
      pos_ += 4;
      return std::optional<bool>{true};
    }
    if (peek() == 'f' && s_.substr(pos_, 5) == "false") {
      pos_ += 5;
      return std::optional<bool>{false};
    }
    std::string_view kind = ZW_TRY(describe_scalar());
    return wrong_type(start, kind, member, "a boolean");
  }

  using AliasMap = std::map<std::string, std::string>;

  // Null and `{}` differ: the first gives an empty optional, the second an optional holding an
  // empty map. serialize_config keeps the difference by leaving the member out or writing `{}`.
  Result<std::optional<AliasMap>> optional_aliases(std::string_view member) {
    skip_ws();
    if (at_end()) return fail("EOF while parsing a value");
    if (peek() == 'n') {
      ZW_TRY_VOID(literal("null"));
      return std::optional<AliasMap>{};
    }
    if (peek() != '{') {
      std::size_t start = pos_;
      std::string_view kind = ZW_TRY(describe_scalar());
      return wrong_type(start, kind, member, "a map");
    }
    ++pos_;
    AliasMap map;
    skip_ws();
    if (!at_end() && peek() == '}') {
      ++pos_;
      return std::optional<AliasMap>{std::move(map)};
    }
    for (;;) {
      skip_ws();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() != '"') return fail("key must be a string");
      std::string name = ZW_TRY(string());
      ZW_TRY_VOID(expect(':', "an object"));
      // The optional is set whenever this call succeeds, since a null is an error there; that is
      // why the next line may dereference it unchecked.
      std::optional<std::string> expansion = ZW_TRY(optional_text_required());
      map[std::move(name)] = std::move(*expansion);  // a repeated name keeps its last expansion
      skip_ws();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == '}') {
        ++pos_;
        return std::optional<AliasMap>{std::move(map)};
      }
      return fail("expected `,` or `}`");
    }
  }

  // An alias expansion: a text, nothing else (not even null). The alias is not named: its name
  // is text read from the file too.
  Result<std::optional<std::string>> optional_text_required() {
    skip_ws();
    if (!at_end() && peek() == '"') return std::optional<std::string>{ZW_TRY(string())};
    std::size_t start = pos_;
    std::string_view kind = ZW_TRY(describe_scalar());
    return wrong_type(start, kind, "an alias in `aliases`", "a string");
  }

  Result<void> read_object_form(Config& config) {
    ++pos_;
    // `seen`, kKeys and the switch below share one index, and read_array_form uses the same
    // numbers as positions. A new member has to be added to all of them with the same number.
    bool seen[4] = {false, false, false, false};
    static constexpr std::string_view kKeys[4] = {"registry_url", "api_token", "insecure", "aliases"};
    skip_ws();
    if (!at_end() && peek() == '}') {
      ++pos_;
      return ok();
    }
    for (;;) {
      skip_ws();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() != '"') return fail("key must be a string");
      // Saved so that a duplicate is reported at the second key and not behind its colon.
      std::size_t key_at = pos_;
      std::string key = ZW_TRY(string());
      ZW_TRY_VOID(expect(':', "an object"));
      int which = -1;
      for (int i = 0; i < 4; ++i)
        if (key == kKeys[i]) which = i;
      if (which >= 0) {
        // Tested before the value is read, and a first occurrence holding null counts too. Unknown
        // members are not tracked, so they may repeat.
        if (seen[which]) return fail_at(key_at, fmt::format("duplicate field `{}`", key));
        seen[which] = true;
      }
      switch (which) {
        case 0: config.registry_url = ZW_TRY(optional_text("`registry_url`")); break;
        case 1: config.api_token = ZW_TRY(optional_text("`api_token`")); break;
        case 2: config.insecure = ZW_TRY(optional_bool("`insecure`")); break;
        case 3: config.aliases = ZW_TRY(optional_aliases("`aliases`")); break;
        default: ZW_TRY_VOID(skip_value(1)); break;
      }
      skip_ws();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == '}') {
        ++pos_;
        return ok();
      }
      return fail("expected `,` or `}`");
    }
  }

  // The members by position, in the order of kKeys. Each value goes through the same reader as in
  // the object form, so null and wrong types behave alike.
  Result<void> read_array_form(Config& config) {
    ++pos_;
    std::size_t count = 0;
    skip_ws();
    bool closed = !at_end() && peek() == ']';
    if (closed) ++pos_;
    while (!closed) {
      switch (count) {
        case 0: config.registry_url = ZW_TRY(optional_text("`registry_url`")); break;
        case 1: config.api_token = ZW_TRY(optional_text("`api_token`")); break;
        case 2: config.insecure = ZW_TRY(optional_bool("`insecure`")); break;
        case 3: config.aliases = ZW_TRY(optional_aliases("`aliases`")); break;
        // Surplus elements are still parsed, so a syntax error in them is reported first and the
        // final length message gives the true count.
        default: ZW_TRY_VOID(skip_value(1)); break;
      }
      ++count;
      skip_ws();
      if (at_end()) return fail("EOF while parsing a list");
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() != ']') return fail("expected `,` or `]`");
      ++pos_;
      closed = true;
    }
    // Three elements are enough: the fourth, the aliases, may be left out, and config.aliases then
    // keeps its initial value. `[null,null]` fails with length 2.
    if (count < 3) return fail(fmt::format("invalid length {}, expected struct Config with 4 elements", count));
    if (count > 4) return fail(fmt::format("invalid length {}, expected fewer elements in array", count));
    return ok();
  }

  // A view of the caller's text, which must outlive the Reader. number() returns pieces of it.
  std::string_view s_;
  // Stays at or below s_.size(); literal() and string() rely on this, because substr throws for a
  // start beyond the end.
  std::size_t pos_ = 0;
};

void write_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Text that is not valid UTF-8 is decoded lossily first, because the loop passes high bytes
  // through unchanged and would otherwise write a file that is not valid JSON.
  std::string valid = utf8::is_valid(text) ? std::string(text) : utf8::decode_lossy(text);
  out.push_back('"');
  for (char c : valid) {
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out.push_back(kHex[u >> 4]);
          out.push_back(kHex[u & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

void write_optional_text(std::string& out, const std::optional<std::string>& value) {
  if (value)
    write_json_string(out, *value);
  else
    out += "null";
}

}  // namespace

Result<Config> deserialize_config(std::string_view text) { return Reader(text).read(); }

// The first three members are written even when unset, as null, while `aliases` appears only when
// it is set. Indentation is two spaces, four inside `aliases`, and no newline follows the last
// brace.
std::string serialize_config(const Config& config) {
  std::string out = "{\n  \"registry_url\": ";
  write_optional_text(out, config.registry_url);
  out += ",\n  \"api_token\": ";
  write_optional_text(out, config.api_token);
  out += ",\n  \"insecure\": ";
  out += config.insecure ? (*config.insecure ? "true" : "false") : "null";
  if (config.aliases) {
    out += ",\n  \"aliases\": ";
    if (config.aliases->empty()) {
      out += "{}";
    } else {
      out += "{";
      bool first = true;
      for (const auto& [name, expansion] : *config.aliases) {
        // The separator goes before each entry, so the last one has no comma after it, which this
        // file's own reader would refuse.
        out += first ? "\n    " : ",\n    ";
        first = false;
        write_json_string(out, name);
        out += ": ";
        write_json_string(out, expansion);
      }
      out += "\n  }";
    }
  }
  out += "\n}";
  return out;
}

}  // namespace zw
