/*
 * Walks the text of a BOM reply once, with a recursive reader that fills the view as it meets each
 * member and checks the members it passes over. All reading methods share one cursor: each starts
 * at the first character of its value and leaves the cursor just past it, or returns false, which
 * ends the whole read with no result. Texts are kept as views into the reply, or into the view's
 * own store when they had to be decoded, joined or rewritten, so the reply must outlive the
 * result. The few members needed for hints are only marked on the way and parsed once the walk has
 * succeeded.
 */
#include "commands/page/page_bom_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "hints/hints.h"
#include "support/json_scan.h"
#include "support/json_util.h"

namespace zw::page {

namespace {

// A number as the JSON layer holds it, and its text.
struct Number : json::scan::Number {
  // The digits exactly as the reply wrote them, as a view into the reply.
  std::string_view token;

  double as_double() const {
    switch (kind) {
      case Kind::signed_integer: return static_cast<double>(i);
      case Kind::unsigned_integer: return static_cast<double>(u);
      case Kind::floating: return d;
    }
    return d;
  }
  // Counts go through this: -1 gives nothing, and so does 3.0, since a floating number is refused
  // even when it is whole. The callers turn nothing into 0.
  std::optional<std::uint64_t> non_negative() const {
    if (kind == Kind::unsigned_integer) return u;
    if (kind == Kind::signed_integer && i >= 0) return static_cast<std::uint64_t>(i);
    return std::nullopt;
  }
};

class Reader {
 public:
  Reader(std::string_view text, BomReplyText& out)
      : p_(text.data()), end_(text.data() + text.size()), out_(out), view_(out.view) {}

  bool read() {
    skip_space();
    if (p_ == end_ || *p_ != '{') return false;
    if (!top_object()) return false;
    skip_space();
    // Blanks may follow the closing brace, but anything else there makes the read fail.
    if (p_ != end_) return false;
    // Done last, because it parses slices that the walk has to find first.
    out_.facts = facts();
    return true;
  }

 private:
  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool at(char c) const { return p_ != end_ && *p_ == c; }

  bool literal(std::string_view word) {
    // The length is compared first, so a reply cut off in the middle of a word is not read past
    // its end.
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  // Calls `member(key)` at each member's value, the reader just past the colon and its blanks;
  // `member` reads the value. At the opening brace.
  template <typename Member>
  bool object(std::size_t depth, Member&& member) {
    // The top object is at depth 1, "lines" at 2, a line at 3, and its "references" or "source" at
    // 4. The limit also bounds the recursion of skip() on deeply nested input.
    if (depth > static_cast<std::size_t>(json::kMaxDepth)) return false;
    ++p_;
    skip_space();
    // The empty object is handled apart so that the loop can insist on a key after each comma:
    // {"a":1,} fails there because a brace is not a quote.
    if (at('}')) {
      ++p_;
      return true;
    }
    while (true) {
      if (!at('"')) return false;
      std::string_view key;
      // A key written with escapes is decoded before it is compared, so it matches the same names
      // as its plain spelling.
      if (!string(key)) return false;
      skip_space();
      if (!at(':')) return false;
      ++p_;
      skip_space();
      if (!member(key)) return false;
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == '}') break;
      if (*p_ != ',') return false;
      ++p_;
      skip_space();
    }
    ++p_;
    return true;
  }

  // Calls `item()` at each element. At the opening bracket.
  template <typename Item>
  bool array(std::size_t depth, Item&& item) {
    if (depth > static_cast<std::size_t>(json::kMaxDepth)) return false;
    ++p_;
    skip_space();
    if (at(']')) {
      ++p_;
      return true;
    }
    while (true) {
      if (!item()) return false;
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

  // Any value, checked and passed over; `depth` is that of the container holding it.
  bool skip(std::size_t depth) {
    // A value may be missing because the text ends here, so this comes before the cursor is read.
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return object(depth + 1, [&](std::string_view) { return skip(depth + 1); });
      case '[':
        return array(depth + 1, [&] { return skip(depth + 1); });
      case '"': {
        std::string_view ignored;
        return string(ignored);
      }
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      // Whatever starts no other kind is tried as a number, which leaves it to number() to refuse
      // a stray character.
      default: {
        Number ignored;
        return number(ignored);
      }
    }
  }

  // A text member: its text, or empty when the value is of another kind.
  bool text_value(std::string_view& out, std::size_t depth) {
    // Emptied first so that a repeated key acts as in a value, where the last one counts: a text
    // followed by a number under the same key ends up empty.
    out = {};
    if (at('"')) return string(out);
    return skip(depth);
  }

  // A number member: `out` set when the value is a number.
  bool number_value(std::optional<Number>& out, std::size_t depth) {
    out.reset();
    if (p_ != end_ && (*p_ == '-' || (*p_ >= '0' && *p_ <= '9'))) return number(out.emplace());
    return skip(depth);
  }

  bool top_object() {
    return object(1, [&](std::string_view key) {
      if (key == "path") return text_value(view_.path, 1);
      if (key == "lines") return lines();
      if (key == "totals") return totals();
      if (key == "truncated") {
        std::optional<Number> n;
        if (!number_value(n, 1)) return false;
        // An absent number, a negative one or a fraction all count as 0, which means no truncation
        // hint.
        view_.truncated = n ? n->non_negative().value_or(0) : 0;
        return true;
      }
      if (key == "other_files") return other_files();
      if (key == "hint" || key == "code" || key == "data" || key == "hints") {
        // The value is checked by skip() but kept as raw text, from its first character to the one
        // before the cursor. If the key comes again, the later slice replaces the earlier.
        const char* start = p_;
        if (!skip(1)) return false;
        const std::string_view text(start, static_cast<std::size_t>(p_ - start));
        if (key == "hint") hint_ = text;
        else if (key == "code") code_ = text;
        else if (key == "data") data_ = text;
        else hints_ = text;
        return true;
      }
      return skip(1);
    });
  }

  bool lines() {
    // A second "lines" member replaces the first instead of adding to it.
    view_.lines.clear();
    if (!at('[')) return skip(1);
    // Room for as many lines as objects follow (each line is one), so a long list is not moved
    // as it grows; what is never written is never touched.
    view_.lines.reserve(static_cast<std::size_t>(std::count(p_, end_, '{')));
    return array(2, [&] {
      // The line is added before its kind is known, so an element that is not an object still
      // counts as a blank line. The reference stays good while the line is read, since nothing
      // inside a line adds to this list.
      BomLineView& line = view_.lines.emplace_back();
      if (!at('{')) return skip(2);
      return line_object(line);
    });
  }

  bool line_object(BomLineView& line) {
    return object(3, [&](std::string_view key) {
      // Choosing by length first means a key is compared with at most three names. A key that
      // matches none leaves the switch and is skipped.
      switch (key.size()) {
        case 3:
          if (key == "mpn") return text_value(line.mpn, 3);
          break;
        case 4:
          if (key == "role") return text_value(line.role, 3);
          break;
        case 5:
          if (key == "value") return text_value(line.value, 3);
          break;
        case 6:
          if (key == "source") return source(line);
          break;
        case 7:
          if (key == "package") return text_value(line.package, 3);
          break;
        case 8:
          if (key == "quantity") return number_text_value(line.quantity, nullptr);
          break;
        case 10:
          if (key == "unit_price") return number_text_value(line.unit_price_text, &line.unit_price);
          if (key == "references") return references(line);
          if (key == "price_from") return text_value(line.price_from, 3);
          break;
        case 11:
          if (key == "zorv_number") return text_value(line.zorv_number, 3);
          break;
        case 12:
          if (key == "manufacturer") return text_value(line.manufacturer, 3);
          break;
        case 15:
          if (key == "references_text") return text_value(line.references_text, 3);
          if (key == "do_not_populate") {
            // Looked at before skip() moves the cursor. A value starting with t is either true or
            // makes skip() fail, and the text "true" starts with a quote, so only the boolean sets
            // the flag.
            line.do_not_populate = at('t');
            return skip(3);
          }
          break;
        default:
          break;
      }
      return skip(3);
    });
  }

  // The number's JSON text as the JSON writer writes it, and its value as a double when asked.
  bool number_text_value(std::string_view& text, std::optional<double>* value) {
    std::optional<Number> n;
    if (!number_value(n, 3)) return false;
    text = n ? number_text(*n) : std::string_view();
    // Set to nothing as well when the value is not a number, so that a repeated key leaves no old
    // price behind.
    if (value != nullptr) *value = n ? std::optional<double>(n->as_double()) : std::nullopt;
    return true;
  }

  // Integers keep the reply's own digits, while floating numbers are written anew: 1.50 and 1.5
  // are the same double and so print alike. The text returned lies in the reply or in the view's
  // store, not in this reader.
  std::string_view number_text(const Number& n) {
    // An integer's text is already the writer's, but for "-0", which is the integer 0.
    if (n.kind != Number::Kind::floating && n.token != "-0") return n.token;
    // A repeated value (a price down a BOM) reuses the last text.
    if (last_text_ && last_kind_ == n.kind && last_bits_ == bits_of(n)) return *last_text_;
    // The kind is kept beside the bits because the integer 0 and the floating 0.0 have the same
    // bits but may be written differently.
    last_kind_ = n.kind;
    last_bits_ = bits_of(n);
    // The only integer that gets this far is "-0"; the others returned with their own text above.
    const Json value = n.kind == Number::Kind::floating ? Json(n.d) : Json(n.i);
    last_text_ = view_.texts.emplace_back(hints::json_value_text(&value).value_or(std::string()));
    return *last_text_;
  }
  // Compares the exact pattern rather than the value: 0.0 and -0.0 are equal as doubles, yet their
  // texts differ.
  static std::uint64_t bits_of(const Number& n) {
    std::uint64_t bits = 0;
    if (n.kind == Number::Kind::floating)
      std::memcpy(&bits, &n.d, sizeof bits);
    else
      bits = static_cast<std::uint64_t>(n.i);
    return bits;
  }

  bool references(BomLineView& line) {
    // Cleared first so that a repeated key does not leave the earlier list in place.
    line.references = {};
    if (!at('[')) return skip(3);
    std::string joined;
    std::size_t items = 0;
    // Only texts are counted; other elements are checked and passed over. ["R1"] stays a view of
    // the reply, while ["R1", null, "R2"] becomes "R1, R2" in a text of its own.
    const bool read = array(4, [&] {
      if (!at('"')) return skip(4);
      std::string_view item;
      if (!string(item)) return false;
      // One item stays where it is; more are joined in a text of their own.
      if (items == 0) {
        line.references = item;
      } else {
        // The second text starts the joined one with a copy of the first, which until now was only
        // a view.
        if (items == 1) joined.assign(line.references);
        if (!joined.empty()) joined += ", ";
        joined += item;
      }
      ++items;
      return true;
    });
    // The joined text is local, so it is moved into the view's store before the line points at it.
    if (items > 1 && !joined.empty()) line.references = view_.texts.emplace_back(std::move(joined));
    return read;
  }

  bool source(BomLineView& line) {
    // Both fields are cleared even when the value turns out not to be an object, so the last
    // "source" of a line decides alone.
    line.vendor = {};
    line.part_number = {};
    if (!at('{')) return skip(3);
    return object(4, [&](std::string_view key) {
      if (key == "vendor") return text_value(line.vendor, 4);
      if (key == "part_number") return text_value(line.part_number, 4);
      return skip(4);
    });
  }

  bool totals() {
    // Totals that are absent from the object, or not numbers, read as 0, and the cost as nothing.
    view_.total_lines = view_.total_parts = view_.on_wiki = view_.priced_lines = view_.placed_lines = 0;
    view_.cost.reset();
    if (!at('{')) return skip(1);
    return object(2, [&](std::string_view key) {
      // Null stands both for "cost" and for a name not used here; the next test tells them apart
      // and skips the latter.
      std::uint64_t* count = key == "lines"          ? &view_.total_lines
                             : key == "parts"        ? &view_.total_parts
                             : key == "on_wiki"      ? &view_.on_wiki
                             : key == "priced_lines" ? &view_.priced_lines
                             : key == "placed_lines" ? &view_.placed_lines
                                                     : nullptr;
      if (count == nullptr && key != "cost") return skip(2);
      std::optional<Number> n;
      if (!number_value(n, 2)) return false;
      if (count != nullptr)
        *count = n ? n->non_negative().value_or(0) : 0;
      else
        view_.cost = n ? std::optional<double>(n->as_double()) : std::nullopt;
      return true;
    });
  }

  bool other_files() {
    view_.other_files.clear();
    if (!at('[')) return skip(1);
    return array(2, [&] {
      if (!at('"')) return skip(2);
      std::string_view item;
      if (!string(item)) return false;
      // As the joining by ", " of the texts: an empty first text adds no separator after it.
      if (!view_.other_files.empty()) view_.other_files += ", ";
      view_.other_files += item;
      return true;
    });
  }

  // At the opening quote. Control characters, bad escapes and ill-formed UTF-8 give up. A text
  // without escapes is a view of the reply; one with escapes is decoded into the view's texts.
  bool string(std::string_view& out) {
    ++p_;
    const char* start = p_;
    std::string decoded;
    bool escaped = false;
    while (true) {
      // Each turn passes over one stretch of plain characters and then deals with the character
      // that stopped it. The stretch is copied only once an escape has been met.
      const char* run = p_;
      p_ = json::scan::skip_plain(p_, end_);
      if (escaped) decoded.append(run, p_);
      // The text ran out before a closing quote.
      if (p_ == end_) return false;
      switch (json::scan::string_class(*p_)) {
        case 1:
          if (!escaped) {
            out = std::string_view(start, static_cast<std::size_t>(p_ - start));
          } else {
            // Views of earlier texts are already in use, so this store must keep its elements in
            // place as it grows.
            out = decoded.empty() ? std::string_view() : std::string_view(view_.texts.emplace_back(std::move(decoded)));
          }
          ++p_;
          return true;
        case 3:
          return false;
        case 4: {
          const std::ptrdiff_t n = json::scan::utf8_sequence(p_, end_);
          if (n == 0) return false;
          // Without an escape so far nothing needs copying, as the view from start to the closing
          // quote will cover these bytes.
          if (escaped) decoded.append(p_, static_cast<std::size_t>(n));
          p_ += n;
          break;
        }
        default:
          if (!escaped) {
            // The first escape ends the plain view: what came before it is copied once, and later
            // stretches are appended. For ab\nc this copies ab, escape() adds the line break, and
            // the next turn appends c.
            decoded.assign(start, p_);
            escaped = true;
          }
          if (!json::scan::escape(p_, end_, decoded)) return false;
          break;
      }
    }
  }

  bool number(Number& out) {
    const char* start = p_;
    if (!json::scan::number(p_, end_, out)) return false;
    // Measured by how far the scan moved the cursor, so it holds the number without the blanks or
    // comma after it.
    out.token = std::string_view(start, static_cast<std::size_t>(p_ - start));
    return true;
  }

  // The members the hints are read from; "data" only when "code" makes it needed.
  Json facts() const {
    Json out = Json::object();
    auto take = [&](const char* name, const std::optional<std::string_view>& text) {
      if (!text) return;
      if (auto parsed = json::parse(*text)) out[name] = std::move(*parsed);
    };
    take("hint", hint_);
    take("code", code_);
    take("hints", hints_);
    // Has to follow the taking of "code", whose parsed value decides whether the slice of "data"
    // is worth parsing.
    if (out.contains("code") && out["code"].is_string()) take("data", data_);
    return out;
  }

  const char* p_;
  const char* end_;
  BomReplyText& out_;
  BomView& view_;
  // Raw slices of the reply, empty when the member did not occur.
  std::optional<std::string_view> hint_, code_, data_, hints_;
  // Empty until the first number has been written. This is what keeps a first 0.0 from matching
  // the starting kind and bits below.
  std::optional<std::string_view> last_text_;
  Number::Kind last_kind_ = Number::Kind::floating;
  std::uint64_t last_bits_ = 0;
};

}  // namespace

std::optional<BomReplyText> read_bom_reply(std::string_view text) {
  // The reader fills this object directly; if it fails midway, the half-filled view is dropped and
  // the caller sees nothing.
  std::optional<BomReplyText> out(std::in_place);
  if (!Reader(text, *out).read()) return std::nullopt;
  return out;
}

}  // namespace zw::page
