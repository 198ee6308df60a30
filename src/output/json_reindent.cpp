#include "output/json_reindent.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "support/json_scan.h"
#include "support/json_util.h"
#include "support/utf8.h"

namespace zw::output {

// An object whose keys repeat, as it is written: each key at its first place with its last value.
struct ObjectPlan {
  struct Member {
    std::size_t key;    // offset of the key's opening quote
    std::size_t value;  // offset of the value's first byte
  };
  std::vector<Member> members;
  std::size_t end = 0;  // offset just after the closing brace
};

// A long array near the top, whose elements are written in pieces on threads of their own.
struct LongArray {
  std::vector<std::size_t> elements;  // offset of each element's first byte
  std::size_t end = 0;                // offset just after the closing bracket
};

struct ReplyShape {
  std::unordered_map<std::size_t, ObjectPlan> repeats;  // by the offset of the object's opening brace
  std::unordered_map<std::size_t, LongArray> long_arrays;  // by the offset of the opening bracket
  bool invalid_utf8 = false;                             // some string holds bytes that are not UTF-8
};

namespace {

using json::scan::has_byte;
using json::scan::load8;
using json::scan::skip_plain;
using json::scan::string_class;

// The first quote or backslash at or after `p`, for the writer (the text is known good).
const char* skip_to_quote_or_backslash(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    if (hits != 0) return p + __builtin_ctz(static_cast<unsigned>(hits));
    p += 16;
  }
#endif
  while (true) {
    while (end - p >= 8) {
      const std::uint64_t v = load8(p);
      if ((has_byte(v, '"') | has_byte(v, '\\')) != 0) break;
      p += 8;
    }
    const char* stop = std::min(end, p + 8);
    while (p < stop && *p != '"' && *p != '\\') ++p;
    if (p == end || *p == '"' || *p == '\\') return p;
  }
}

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Four hexadecimal digits at `p` (which has at least four bytes).
bool hex4(const char* p, unsigned& out) { return json::scan::hex4(p, p + 4, out); }

// At a backslash of a checked text: the code point of a \u escape (a surrogate pair joined), and
// the bytes it took.
unsigned unicode_escape(const char* p, std::size_t& taken) {
  unsigned cp = 0;
  hex4(p + 2, cp);
  taken = 6;
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    unsigned low = 0;
    hex4(p + 8, low);
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    taken = 12;
  }
  return cp;
}

// U+FFFD, which stands for each maximal ill-formed subpart of a string.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The text of a checked string's contents (between its quotes) with its escapes resolved.
std::string decode_string(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    if (static_cast<unsigned char>(raw[i]) >= 0x80) {
      const std::size_t start = i;
      if (utf8::next_scalar(raw, i)) out.append(raw.substr(start, i - start));
      else out.append(kReplacement);
      continue;
    }
    if (raw[i] != '\\') {
      out.push_back(raw[i++]);
      continue;
    }
    const char e = raw[i + 1];
    switch (e) {
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        std::size_t taken = 0;
        utf8::append_scalar(out, unicode_escape(raw.data() + i, taken));
        i += taken;
        continue;
      }
      default: out.push_back(e); break;  // '"', '\\', '/'
    }
    i += 2;
  }
  return out;
}

// ---- the check ----

// Containers nested deeper than this go through the parsed value (whose reader words the refusal).
constexpr int kMaxNesting = json::kMaxDepth - 1;
// Objects with more keys than this find repeated keys through an index.
constexpr std::size_t kKeyScanLimit = 16;
// An array this near the top, this long in text, is written in pieces of about kPieceBytes on
// worker threads (the writing costs more than the fetch); smaller ones are not worth a thread.
constexpr int kSplitDepth = 3;
constexpr std::size_t kSplitBytes = std::size_t{4} << 20;
constexpr std::size_t kPieceBytes = std::size_t{1} << 18;

class Checker {
 public:
  explicit Checker(std::string_view text)
      : base_(text.data()), p_(text.data()), end_(text.data() + text.size()), shape_(std::make_shared<ReplyShape>()) {
    levels_.resize(kMaxNesting + 1);
  }
  // A text still arriving: the check waits for its bytes.
  explicit Checker(GrowingText& source) : base_(nullptr), p_(nullptr), end_(nullptr), shape_(std::make_shared<ReplyShape>()), source_(&source) {
    levels_.resize(kMaxNesting + 1);
  }

  // The text moved before the check reached its end (its result says nothing).
  bool lost() const { return lost_; }

  std::optional<CheckedReply> run() {
    skip_space();
    if (!have(1) || *p_ == 'n') return std::nullopt;  // nothing, or the bare null
    if (!value(0)) return std::nullopt;
    skip_space();
    if (have(1)) return std::nullopt;
    return CheckedReply{facts(), std::move(shape_)};
  }

 private:
  struct Member {
    std::string_view key;  // as the value's key: escapes resolved
    std::size_t key_at, value_at;
  };
  struct Level {
    std::vector<std::string_view> keys;
    std::unordered_set<std::string_view> index;
    std::vector<Member> members;  // every member in order, for an object whose keys repeat
    std::vector<std::size_t> elements;  // an array's element offsets, near the top
    bool repeated = false;
  };

  // At least `n` bytes from p_ on, waiting for them while the text is still arriving.
  [[gnu::always_inline]] bool have(std::ptrdiff_t n) { return end_ - p_ >= n || more(n); }

  [[gnu::noinline]] bool more(std::ptrdiff_t n) {
    if (source_ == nullptr || lost_) return false;
    while (true) {
      const GrowingText::Shown shown = source_->wait_beyond(static_cast<std::size_t>(end_ - base_));
      if (!shown.followable) {
        lost_ = true;
        return false;
      }
      // The bytes stay in place while followed: only the end moves (and the start, once, from
      // nothing).
      const std::ptrdiff_t at = p_ - base_;
      base_ = shown.data;
      p_ = base_ + at;
      end_ = base_ + shown.size;
      if (end_ - p_ >= n) return true;
      if (shown.whole) return false;
    }
  }

  void skip_space() {
    while (have(1) && is_space(*p_)) ++p_;
  }

  bool literal(std::string_view word) {
    if (!have(static_cast<std::ptrdiff_t>(word.size())) || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  bool value(int depth) {
    if (!have(1)) return false;
    switch (*p_) {
      case '{':
        return object(depth + 1);
      case '[':
        return array(depth + 1);
      case '"': {
        std::string_view raw;
        bool decode = false;
        return string(raw, decode);
      }
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
    }
  }

  bool object(int depth) {
    if (depth > kMaxNesting) return false;
    const char* open = p_;
    ++p_;
    Level& level = levels_[depth];
    level.keys.clear();
    level.members.clear();
    level.repeated = false;
    // A fresh index, not a cleared one: clearing wipes every bucket a large object left behind.
    if (!level.index.empty()) level.index = {};
    skip_space();
    if (have(1) && *p_ == '}') {
      ++p_;
      return true;
    }
    while (true) {
      if (!have(1) || *p_ != '"') return false;
      std::string_view key;
      bool decode = false;
      const char* key_at = p_;
      if (!string(key, decode)) return false;
      if (decode) key = decoded_.emplace_back(decode_string(key));
      if (!add_key(level, key)) level.repeated = true;
      skip_space();
      if (!have(1) || *p_ != ':') return false;
      ++p_;
      skip_space();
      const char* start = p_;
      level.members.push_back({key, static_cast<std::size_t>(key_at - base_), static_cast<std::size_t>(start - base_)});
      if (!value(depth)) return false;
      if (depth == 1) note_top_member(key, std::string_view(start, static_cast<std::size_t>(p_ - start)));
      skip_space();
      if (!have(1)) return false;
      if (*p_ == '}') break;
      if (*p_ != ',') return false;
      ++p_;
      skip_space();
    }
    ++p_;
    if (level.repeated) plan_repeats(level, open);
    return true;
  }

  // False when the key is already in the object.
  static bool add_key(Level& level, std::string_view key) {
    if (level.index.empty()) {
      for (std::string_view k : level.keys)
        if (k == key) return false;
      level.keys.push_back(key);
      if (level.keys.size() > kKeyScanLimit) level.index.insert(level.keys.begin(), level.keys.end());
      return true;
    }
    return level.index.insert(key).second;
  }

  // The members of an object whose keys repeat, as the parsed value holds them: a key keeps its
  // first place and takes the last value given for it.
  void plan_repeats(const Level& level, const char* open) {
    ObjectPlan plan;
    std::unordered_map<std::string_view, std::size_t> at;
    for (const Member& m : level.members) {
      auto [it, fresh] = at.try_emplace(m.key, plan.members.size());
      if (fresh) plan.members.push_back({m.key_at, m.value_at});
      else plan.members[it->second].value = m.value_at;
    }
    plan.end = static_cast<std::size_t>(p_ - base_);
    shape_->repeats.insert_or_assign(static_cast<std::size_t>(open - base_), std::move(plan));
  }

  bool array(int depth) {
    if (depth > kMaxNesting) return false;
    const char* open = p_;
    ++p_;
    skip_space();
    if (have(1) && *p_ == ']') {
      ++p_;
      return true;
    }
    const bool near_top = depth <= kSplitDepth;
    if (near_top) levels_[depth].elements.clear();
    while (true) {
      if (near_top) levels_[depth].elements.push_back(static_cast<std::size_t>(p_ - base_));
      if (!value(depth)) return false;
      skip_space();
      if (!have(1)) return false;
      if (*p_ == ']') break;
      if (*p_ != ',') return false;
      ++p_;
      skip_space();
    }
    ++p_;
    if (near_top && static_cast<std::size_t>(p_ - open) >= kSplitBytes)
      shape_->long_arrays.insert_or_assign(static_cast<std::size_t>(open - base_),
                                           LongArray{std::move(levels_[depth].elements), static_cast<std::size_t>(p_ - base_)});
    return true;
  }

  // At the opening quote; `raw` is what stands between the quotes. `decode` is set when its
  // text differs from its bytes (an escape, or bytes that are not UTF-8).
  bool string(std::string_view& raw, bool& decode) {
    ++p_;
    const char* start = p_;
    while (true) {
      p_ = skip_plain(p_, end_);
      if (!have(1)) {
        if (!have(1)) return false;
        continue;  // more of the string has come
      }
      switch (string_class(*p_)) {
        case 1:
          raw = std::string_view(start, static_cast<std::size_t>(p_ - start));
          ++p_;
          return true;
        case 2:
          decode = true;
          if (!escape()) return false;
          break;
        case 3:
          return false;
        default:
          if (!utf8_sequence()) {
            // The maximal ill-formed subpart, which prints as one U+FFFD.
            std::size_t taken = 0;
            (void)have(4);  // the subpart may run on into bytes still to come
            (void)utf8::next_scalar(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), taken);
            p_ += taken;
            decode = true;
            shape_->invalid_utf8 = true;
          }
          break;
      }
    }
  }

  // At a backslash.
  bool escape() {
    if (!have(2)) return false;
    switch (p_[1]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        p_ += 2;
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    unsigned cp = 0;
    if (!have(6) || !hex4(p_ + 2, cp)) return false;
    p_ += 6;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate alone
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      unsigned low = 0;
      if (!have(6) || p_[0] != '\\' || p_[1] != 'u' || !hex4(p_ + 2, low) || low < 0xDC00 || low > 0xDFFF)
        return false;
      p_ += 6;
    }
    return true;
  }

  // One well-formed UTF-8 sequence (no overlong form, no surrogate, nothing above U+10FFFF); its
  // bytes may still be on their way.
  bool utf8_sequence() {
    const std::ptrdiff_t n = json::scan::utf8_sequence_length(*p_);
    if (n == 0 || !have(n) || json::scan::utf8_sequence(p_, end_) != n) return false;
    p_ += n;
    return true;
  }

  // The JSON number grammar; whatever its size, the writer has a form for it.
  bool number() {
    if (have(1) && *p_ == '-') ++p_;
    if (!have(1) || !is_digit(*p_)) return false;
    if (*p_ == '0') {
      ++p_;
    } else {
      while (have(1) && is_digit(*p_)) ++p_;
    }
    if (have(1) && *p_ == '.') {
      ++p_;
      if (!have(1) || !is_digit(*p_)) return false;
      while (have(1) && is_digit(*p_)) ++p_;
    }
    if (have(1) && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (have(1) && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!have(1) || !is_digit(*p_)) return false;
      while (have(1) && is_digit(*p_)) ++p_;
    }
    return true;
  }

  void note_top_member(std::string_view key, std::string_view text) {
    if (key == "hint") hint_ = text;
    else if (key == "code") code_ = text;
    else if (key == "data") data_ = text;
    else if (key == "hints") hints_ = text;
  }

  // The members the hints are read from; "data" is read only when "code" makes it needed. A
  // member the JSON layer cannot read (a number beyond a double) gives no hints.
  Json facts() {
    Json out = Json::object();
    auto take = [&](const char* name, const std::optional<std::string_view>& text) {
      if (!text) return;
      auto parsed = shape_->invalid_utf8 ? json::parse(utf8::decode_lossy(*text)) : json::parse(*text);
      if (parsed) out[name] = std::move(*parsed);
    };
    take("hint", hint_);
    take("code", code_);
    take("hints", hints_);
    if (out.contains("code") && out["code"].is_string()) take("data", data_);
    return out;
  }

  const char* base_;
  const char* p_;
  const char* end_;
  std::shared_ptr<ReplyShape> shape_;
  std::vector<Level> levels_;
  std::deque<std::string> decoded_;  // keys with escapes, resolved (the key lists point into them)
  std::optional<std::string_view> hint_, code_, data_, hints_;
  GrowingText* source_ = nullptr;
  bool lost_ = false;
};

// ---- the writer ----

// A piece of output held in memory: grown without zero-filling, and kept for the next piece so
// its pages are touched once.
struct PieceBuffer {
  std::unique_ptr<char[]> data;
  std::size_t capacity = 0;
  std::size_t size = 0;

  void reserve(std::size_t want) {
    if (want <= capacity) return;
    const std::size_t grown = std::max(want, capacity * 2);
    std::unique_ptr<char[]> bigger(new char[grown]);
    if (size != 0) std::memcpy(bigger.get(), data.get(), size);
    data = std::move(bigger);
    capacity = grown;
  }
};

class Writer {
 public:
  Writer(std::string_view text, const ReplyShape& shape, const std::function<void(std::string_view)>& write)
      : base_(text.data()),
        p_(text.data()),
        end_(text.data() + text.size()),
        shape_(shape),
        write_(&write),
        own_(new char[kBufSize]),
        buf_(own_.get()),
        cap_(kBufSize),
        split_(true) {}

  // Into `into`, which grows as needed; long arrays are not split again.
  Writer(std::string_view text, const ReplyShape& shape, PieceBuffer& into)
      : base_(text.data()), p_(text.data()), end_(text.data() + text.size()), shape_(shape), into_(&into), split_(false) {
    into_->size = 0;
    buf_ = into_->data.get();
    cap_ = into_->capacity;
  }

  void run(int level) {
    skip_space();
    value(level);
    flush();
  }

 private:
  static constexpr std::size_t kBufSize = 256 * 1024;
  // A line feed and the indent of up to 31 levels.
  static constexpr std::array<char, 64> kLine = [] {
    std::array<char, 64> line{};
    line.fill(' ');
    line[0] = '\n';
    return line;
  }();

  void flush() {
    if (into_ != nullptr) {
      into_->size = n_;
      return;
    }
    if (n_ != 0) (*write_)(std::string_view(buf_, n_));
    n_ = 0;
  }
  // Room for `len` more bytes: a writer into memory grows its buffer, one to a sink empties it
  // (and the caller writes what is larger than the whole buffer directly).
  void room(std::size_t len) {
    if (into_ != nullptr) {
      into_->size = n_;
      into_->reserve(std::max<std::size_t>(n_ + len, kBufSize));
      buf_ = into_->data.get();
      cap_ = into_->capacity;
      return;
    }
    flush();
  }
  void put(char c) {
    if (n_ == cap_) room(1);
    buf_[n_++] = c;
  }
  void put(const char* s, std::size_t len) {
    if (len > cap_ - n_) {
      room(len);
      if (len > cap_) {
        (*write_)(std::string_view(s, len));
        return;
      }
    }
    std::memcpy(buf_ + n_, s, len);
    n_ += len;
  }
  void put(std::string_view s) { put(s.data(), s.size()); }
  void newline(int level) {
    // Nesting is bounded by the check, so an indent always fits the buffer.
    const std::size_t width = static_cast<std::size_t>(level) * 2;
    if (width < kLine.size()) {
      // The common shallow indent: one copy of a fixed size, the buffer's slack taking the rest.
      if (cap_ - n_ < kLine.size()) room(kLine.size());
      std::memcpy(buf_ + n_, kLine.data(), kLine.size());
      n_ += width + 1;
      return;
    }
    if (width + 1 > cap_ - n_) room(width + 1);
    buf_[n_] = '\n';
    std::memset(buf_ + n_ + 1, ' ', width);
    n_ += width + 1;
  }

  void skip_space() {
    while (p_ != end_ && is_space(*p_)) ++p_;
  }

  void value(int level) {
    switch (*p_) {
      case '{':
        return container(level, '{', '}');
      case '[':
        return container(level, '[', ']');
      case '"':
        return string();
      case 't':
        p_ += 4;
        return put("true");
      case 'f':
        p_ += 5;
        return put("false");
      case 'n':
        p_ += 4;
        return put("null");
      default:
        return number();
    }
  }

  void container(int level, char open, char close) {
    if (open == '[' && split_ && !shape_.long_arrays.empty()) {
      auto it = shape_.long_arrays.find(static_cast<std::size_t>(p_ - base_));
      if (it != shape_.long_arrays.end()) return split_array(level, it->second);
    }
    if (open == '{' && !shape_.repeats.empty()) {
      auto it = shape_.repeats.find(static_cast<std::size_t>(p_ - base_));
      if (it != shape_.repeats.end()) return planned_object(level, it->second);
    }
    ++p_;
    skip_space();
    if (*p_ == close) {
      ++p_;
      put(open);
      put(close);
      return;
    }
    put(open);
    while (true) {
      newline(level + 1);
      if (open == '{') {
        string();
        skip_space();
        ++p_;  // ':'
        skip_space();
        put(": ");
      }
      value(level + 1);
      skip_space();
      if (*p_ == ',') {
        ++p_;
        skip_space();
        put(',');
        continue;
      }
      ++p_;
      newline(level);
      put(close);
      return;
    }
  }

  // An object whose keys repeat: its members as the plan gives them, then on past its end.
  void planned_object(int level, const ObjectPlan& plan) {
    put('{');
    for (std::size_t i = 0; i < plan.members.size(); ++i) {
      if (i != 0) put(',');
      newline(level + 1);
      p_ = base_ + plan.members[i].key;
      string();
      put(": ");
      p_ = base_ + plan.members[i].value;
      value(level + 1);
    }
    newline(level);
    put('}');
    p_ = base_ + plan.end;
  }

  // A long array: its elements in pieces, written into memory by a few workers (and this thread)
  // while the pieces before them go out in order. The workers live for the whole array and each
  // piece goes into one of a small ring of buffers that are used again, so few pieces are held at
  // once and their memory is touched once.
  void split_array(int level, const LongArray& array) {
    std::vector<std::pair<std::size_t, std::size_t>> pieces;  // [first, last) elements
    for (std::size_t first = 0; first < array.elements.size();) {
      std::size_t last = first + 1;
      while (last < array.elements.size() && array.elements[last] - array.elements[first] < kPieceBytes) ++last;
      pieces.emplace_back(first, last);
      first = last;
    }
    const std::string_view text(base_, static_cast<std::size_t>(end_ - base_));
    auto write_piece = [this, text, level, &array, &pieces](std::size_t i, PieceBuffer& into) {
      const auto [first, last] = pieces[i];
      into.size = 0;
      into.reserve((array.elements[std::min(last, array.elements.size() - 1)] - array.elements[first]) * 2);
      Writer w(text, shape_, into);
      for (std::size_t k = first; k < last; ++k) {
        w.newline(level + 1);
        w.p_ = base_ + array.elements[k];
        w.value(level + 1);
        if (k + 1 < array.elements.size()) w.put(',');
      }
      w.flush();
    };

    struct Slot {
      PieceBuffer buffer;
      std::size_t piece = 0;
      bool ready = false;
    };
    const std::size_t wanted = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 5) - 1;
    std::vector<Slot> slots(wanted + 2);
    std::mutex mu;
    std::condition_variable changed;
    std::size_t next = 0;      // the next piece a worker takes
    std::size_t written = 0;   // pieces gone out, in order
    bool stop = false;
    std::exception_ptr failure;
    // Takes the next piece and writes it, when there is one and its slot is free; with `lock` held
    // on entry and on return.
    auto take_one = [&](std::unique_lock<std::mutex>& lock) {
      if (stop || next >= pieces.size() || next - written >= slots.size()) return false;
      // Piece i goes into slot i % size once the piece before it there has gone out.
      const std::size_t i = next++;
      Slot& slot = slots[i % slots.size()];
      lock.unlock();
      try {
        write_piece(i, slot.buffer);
      } catch (...) {
        lock.lock();
        if (!failure) failure = std::current_exception();
        stop = true;
        changed.notify_all();
        return false;
      }
      lock.lock();
      slot.piece = i;
      slot.ready = true;
      changed.notify_all();
      return true;
    };
    auto work = [&] {
      std::unique_lock lock(mu);
      while (true) {
        changed.wait(lock, [&] { return stop || next >= pieces.size() || next - written < slots.size(); });
        if (stop || next >= pieces.size()) return;
        take_one(lock);
      }
    };
    std::vector<std::thread> workers;
    for (std::size_t k = 0; k < wanted; ++k) {
      try {
        workers.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // the system refuses more threads: fewer do the work, or none
      }
    }
    struct Join {
      std::vector<std::thread>& threads;
      std::mutex& mu;
      std::condition_variable& changed;
      bool& stop;
      ~Join() {
        {
          std::lock_guard lock(mu);
          stop = true;
        }
        changed.notify_all();
        for (std::thread& t : threads) t.join();
      }
    } join{workers, mu, changed, stop};

    put('[');
    // Pieces go out in order; while the next is not ready this thread writes one too.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      Slot& slot = slots[i % slots.size()];
      {
        std::unique_lock lock(mu);
        while (!(slot.ready && slot.piece == i)) {
          if (failure) std::rethrow_exception(failure);
          if (!take_one(lock) && !failure) changed.wait(lock);
        }
      }
      put(slot.buffer.data.get(), slot.buffer.size);
      std::lock_guard lock(mu);
      slot.ready = false;
      written = i + 1;
      changed.notify_all();
    }
    newline(level);
    put(']');
    p_ = base_ + array.end;
  }

  // The string as the JSON layer writes it: quote and backslash escaped, the short escapes for
  // backspace, form feed, line feed, carriage return and tab, \u00xx for other controls, and
  // everything else as UTF-8 (U+FFFD for each ill-formed subpart).
  void string() {
    put('"');
    ++p_;
    while (true) {
#if defined(__SSE2__)
      if (!shape_.invalid_utf8) {
        // Sixteen bytes copied at a time, then kept up to the first quote or backslash among
        // them: a short string costs one load and one store.
        const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
        while (end_ - p_ >= 16) {
          if (cap_ - n_ < 16) room(16);
          const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(buf_ + n_), v);
          const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
          if (hits != 0) {
            const int k = __builtin_ctz(static_cast<unsigned>(hits));
            n_ += static_cast<std::size_t>(k);
            p_ += k;
            break;
          }
          n_ += 16;
          p_ += 16;
        }
      }
#endif
      const char* stop = shape_.invalid_utf8 ? skip_plain(p_, end_) : skip_to_quote_or_backslash(p_, end_);
      put(p_, static_cast<std::size_t>(stop - p_));
      p_ = stop;
      if (string_class(*p_) == 4) {
        std::size_t taken = 0;
        if (utf8::next_scalar(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), taken))
          put(p_, taken);
        else
          put(kReplacement);
        p_ += taken;
        continue;
      }
      if (*p_ == '"') {
        ++p_;
        put('"');
        return;
      }
      const char e = p_[1];
      switch (e) {
        case '/':
          put('/');
          p_ += 2;
          break;
        case 'u': {
          std::size_t taken = 0;
          code_point(unicode_escape(p_, taken));
          p_ += taken;
          break;
        }
        default:  // '"', '\\', b, f, n, r, t stand as they are
          put(p_, 2);
          p_ += 2;
          break;
      }
    }
  }

  void code_point(unsigned cp) {
    switch (cp) {
      case 0x08: return put("\\b");
      case 0x09: return put("\\t");
      case 0x0A: return put("\\n");
      case 0x0C: return put("\\f");
      case 0x0D: return put("\\r");
      case 0x22: return put("\\\"");
      case 0x5C: return put("\\\\");
      default: break;
    }
    if (cp <= 0x1F) {
      static constexpr char kHex[] = "0123456789abcdef";
      const char text[6] = {'\\', 'u', '0', '0', kHex[cp >> 4], kHex[cp & 0xF]};
      return put(text, sizeof text);
    }
    std::string bytes;
    utf8::append_scalar(bytes, cp);
    put(bytes);
  }

  // An integer stands as written ("-0" reads as 0), beyond 64 bits too; a float is written as the
  // JSON layer writes the double it reads as, and one beyond a double's range as written.
  void number() {
    const char* start = p_;
    bool is_float = false;
    if (*p_ == '-') ++p_;
    while (p_ != end_ && is_digit(*p_)) ++p_;
    if (p_ != end_ && *p_ == '.') {
      is_float = true;
      ++p_;
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      is_float = true;
      ++p_;
      if (*p_ == '+' || *p_ == '-') ++p_;
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    const std::string_view text(start, static_cast<std::size_t>(p_ - start));
    if (!is_float) return put(text == "-0" ? std::string_view("0") : text);
    double d = 0;
    if (std::from_chars(start, p_, d).ec == std::errc::result_out_of_range) {
      if (!rounds_to_zero(text)) return put(text);
      d = *start == '-' ? -0.0 : 0.0;  // what reading the text gives for a value too small to hold
    }
    char out[64];
    char* last = ::nlohmann::detail::to_chars(out, out + sizeof out, d);
    put(out, static_cast<std::size_t>(last - out));
  }

  // For a float out of a double's range: whether it is too small rather than too large. The
  // place of its first non-zero digit (there is one, or it would be in range) decides.
  static bool rounds_to_zero(std::string_view text) {
    long place = 0;  // digits before the point, counted from the first non-zero one
    bool seen = false, after_point = false;
    std::size_t i = text[0] == '-' ? 1 : 0;
    for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
      if (text[i] == '.') {
        after_point = true;
      } else if (seen || text[i] != '0') {
        seen = true;
        if (!after_point) ++place;
      } else if (after_point) {
        --place;
      }
    }
    long exponent = 0;
    if (i < text.size()) {
      std::string_view e = text.substr(i + 1);
      const bool negative = !e.empty() && e[0] == '-';
      if (!e.empty() && (e[0] == '-' || e[0] == '+')) e.remove_prefix(1);
      for (char c : e) exponent = std::min(exponent * 10 + (c - '0'), 1000000000L);
      if (negative) exponent = -exponent;
    }
    return place + exponent <= 0;
  }

  const char* base_;
  const char* p_;
  const char* end_;
  const ReplyShape& shape_;
  const std::function<void(std::string_view)>* write_ = nullptr;  // a writer to a sink
  PieceBuffer* into_ = nullptr;                                   // a writer into memory
  std::unique_ptr<char[]> own_;
  char* buf_ = nullptr;
  std::size_t cap_ = 0;
  std::size_t n_ = 0;
  bool split_;  // long arrays go to workers (not inside a piece a worker writes)
};

}  // namespace

std::optional<CheckedReply> check_reindentable(std::string_view text) {
  try {
    return Checker(text).run();
  } catch (const std::exception&) {
    return std::nullopt;  // out of memory for the key index: the parsed value decides
  }
}

FollowedCheck check_reindentable_as_it_comes(GrowingText& text) {
  if (!text.start_reading()) return {};
  struct Stop {
    GrowingText& text;
    ~Stop() { text.stop_reading(); }
  } stop{text};
  try {
    Checker checker(text);
    std::optional<CheckedReply> checked = checker.run();
    if (checker.lost()) return {};
    return FollowedCheck{true, std::move(checked)};
  } catch (const std::exception&) {
    return FollowedCheck{true, std::nullopt};  // as check_reindentable
  }
}

void write_reindented(std::string_view text, const CheckedReply& checked, int level,
                      const std::function<void(std::string_view)>& write) {
  static const ReplyShape kPlain;
  Writer(text, checked.shape ? *checked.shape : kPlain, write).run(level);
}

}  // namespace zw::output
