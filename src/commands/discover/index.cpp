/*
 * Fetches the discovery index, keeps it as a JSON file in the state folder, reads it back and
 * judges its age. Reading the file goes through a streaming scanner that keeps just the needed
 * fields; discover_index_from_json applies the same field rules to a parsed tree, so a change to
 * one belongs in both. A refresh writes a marker, asks the server, replaces the index and then the
 * ranking file, which carries the size and time of its index so that a mismatched pair can be told
 * apart. The same refresh can be started in a detached process, and the marker's start time keeps
 * such starts from piling up.
 */
#include "commands/discover/index.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include <fmt/core.h>

#include "client/api_client.h"
#include "client/credentials.h"
#include "config/config.h"
#include "core/integrity.h"
#include "platform/atomic_write.h"
#include "platform/exe_path.h"
#include "platform/fd.h"
#include "platform/process.h"
#include "platform/temp.h"
#include "support/json_scan.h"
#include "support/json_util.h"
#include "support/numbers.h"
#include "support/utf8.h"

namespace zw::discover {

namespace fs = std::filesystem;

fs::path discover_state_dir(const platform::KnownFolders& folders) {
  // Without a home folder the state goes under the working directory, and under a relative path
  // when even that cannot be found.
  if (Result<fs::path> home = folders.home()) return *home / ".zorv";
  std::error_code ec;
  // The error_code form reports a failure, such as a deleted working directory, instead of
  // throwing.
  fs::path cwd = fs::current_path(ec);
  return ec ? fs::path(".zorv") : cwd / ".zorv";
}
fs::path discover_state_dir() { return discover_state_dir(platform::KnownFolders()); }
fs::path discover_index_path(const fs::path& state_dir) { return state_dir / "discover-index.json"; }
fs::path discover_index_path() { return discover_index_path(discover_state_dir()); }
fs::path refresh_marker_path(const fs::path& state_dir) { return state_dir / "discover-index.refreshing"; }
fs::path discover_rank_path(const fs::path& state_dir) { return state_dir / "discover-rank.bin"; }

std::uint64_t now_unix_secs(const platform::Clock& clock) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
  // A clock before 1970 gives 0, not a huge unsigned number.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}
std::uint64_t now_unix_secs() { return now_unix_secs(platform::system_clock()); }

namespace {

// write_state_file, giving the size and time the file has as it is renamed into place.
Result<platform::FileStamp> write_stamped_state_file(const fs::path& path, std::string_view bytes) {
  // The temporary file is made beside the target, so the folder has to exist first.
  ZW_TRY_VOID(platform::create_private_folder(path.parent_path()));
  // A stopped writer's temporary of this file goes; a running one's is spared.
  (void)platform::sweep_orphan_temps_of(path, "tmp");
  // A unique temporary name: two writers at once never share one.
  platform::TempFile temp = ZW_TRY(platform::TempFile::create_beside(path, "tmp").context("writing {}", path.string() + ".tmp"));
  const std::string temp_path = temp.path().string();
  ZW_TRY_VOID(temp.write(bytes).context("writing {}", temp_path));
  struct stat st {};
  // Taken from the open descriptor after the last write and before the rename. The rename keeps
  // size and modification time, so the stamp belongs to these very bytes even if another writer
  // replaces the path right afterwards.
  if (::fstat(temp.fd(), &st) != 0) return Error::from_errno(errno, fmt::format("reading {}", temp_path));
  ZW_TRY_VOID(temp.commit_to(path).context("replacing {}", path.string()));
  // Seconds and nanoseconds are joined into one count: 2 s and 5 ns give 2000000005.
  return platform::FileStamp{static_cast<std::uint64_t>(st.st_size),
                             static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

}  // namespace

Result<void> write_state_file(const fs::path& path, std::string_view bytes) {
  ZW_TRY_VOID(write_stamped_state_file(path, bytes));
  return {};
}

// A missing file, an unreadable one and malformed JSON all give nothing, so callers cannot tell
// them apart.
std::optional<Json> read_json_file(const fs::path& path) {
  std::optional<std::string> bytes = platform::read_regular_file(path);
  if (!bytes) return std::nullopt;
  Result<Json> value = json::parse(*bytes);
  if (!value) return std::nullopt;
  return std::move(*value);
}

namespace {

// Text that is empty or only blanks does not deprecate an entry; other text, such as a reason,
// does.
bool deprecated_string(std::string_view s) { return !utf8::trim(s).empty(); }

// A list field given as text: the text read as a JSON array, its strings kept.
std::vector<std::string> list_from_text(std::string_view text) {
  // `["a", 1, "b"]` gives a and b. Text that is not a JSON array, such as `a, b`, gives an empty
  // list and no error.
  std::vector<std::string> out;
  Result<Json> value = json::parse(text);
  if (!value || !value->is_array()) return out;
  for (const Json& e : *value)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

// ---------------------------------------------------------------------------------------------
// The streaming scanner. It walks the bytes once, checks them as strictly as the JSON reader
// does, and keeps only the top-level keys and the entry keys the index needs.

enum class Kind { other, string, unsigned_int, true_value };

// `text` and `number` mean something only under the matching kind. False, null, negative or
// fractional numbers and containers all stay `other`, which callers treat as a value of the wrong
// type.
struct Scalar {
  Kind kind = Kind::other;
  std::string text;       // for strings
  std::uint64_t number = 0;  // for unsigned integers
};

// The value readers start with `p_` on the first byte of a value and leave it just past the last.
// A false result means the JSON is refused and ends the whole scan, while a well-formed value of
// the wrong type is dropped or read as a default. The bytes are borrowed and must outlive the
// scanner.
class Scanner {
 public:
  explicit Scanner(std::string_view bytes) : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  std::optional<DiscoverIndex> run() {
    skip_ws();
    if (p_ == end_ || *p_ != '{') return std::nullopt;  // not an object: never an index
    // Keys may come in any order, so both flags are judged after the closing brace. A repeated key
    // counts by its last value: an "entries" array followed by `"entries": 5` ends with no index.
    bool format_ok = false;
    bool entries_ok = false;
    DiscoverIndex index;
    ++p_;
    skip_ws();
    if (!peek('}')) {
      std::string buffer;
      std::string_view key;
      while (true) {
        if (!expect_key(buffer, key)) return std::nullopt;
        if (key == "format") {
          Scalar v;
          if (!scalar(v, 1)) return std::nullopt;
          // `2` passes, while `2.0`, `-2` and `"2"` do not. The scan goes on either way, and the
          // flag decides at the end.
          format_ok = v.kind == Kind::unsigned_int && v.number >= 2;
        } else if (key == "fetched_at") {
          Scalar v;
          if (!scalar(v, 1)) return std::nullopt;
          // A wrong type gives 0, which makes the index look as old as the clock allows and so due
          // for a refresh.
          index.fetched_at = v.kind == Kind::unsigned_int ? v.number : 0;
        } else if (key == "identity" || key == "registry") {
          Scalar v;
          if (!scalar(v, 1)) return std::nullopt;
          (key == "identity" ? index.identity : index.registry) = v.kind == Kind::string ? std::move(v.text) : std::string();
        } else if (key == "entries") {
          if (p_ != end_ && *p_ == '[') {
            std::vector<DiscoverEntry> entries;
            if (!entries_array(entries)) return std::nullopt;
            // The list is replaced as a whole, so a repeated "entries" does not add to the first.
            index.entries = std::move(entries);
            entries_ok = true;
          } else {
            if (!skip_value(1)) return std::nullopt;
            entries_ok = false;
          }
        } else if (!skip_value(1)) {
          return std::nullopt;
        }
        skip_ws();
        if (peek(',')) {
          ++p_;
          skip_ws();
          // The loop now needs a key, so a trailing comma as in `{"a":1,}` is refused by
          // expect_key.
          continue;
        }
        if (peek('}')) break;
        return std::nullopt;
      }
    }
    ++p_;
    skip_ws();
    // As for the JSON reader, only white space may follow the document (a NUL byte included).
    if (p_ != end_) return std::nullopt;
    if (!format_ok || !entries_ok) return std::nullopt;
    return index;
  }

 private:
  // The JSON reader's own limit, so both refuse the same nesting.
  static constexpr int kMaxDepth = json::kMaxDepth;

  bool peek(char c) const { return p_ != end_ && *p_ == c; }

  void skip_ws() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // At a key (after "{" or ","): the key, the ":", and the blanks before the value. A key of
  // plain ASCII without escapes (all the index's own keys) is seen in place, never copied.
  bool expect_key(std::string& buffer, std::string_view& key) {
    if (!peek('"')) return false;
    const char* start = p_ + 1;
    const char* q = start;
    while (q != end_) {
      const auto c = static_cast<unsigned char>(*q);
      // `p_` has not moved yet, so a key with an escape or a non-ASCII byte can be read again from
      // its opening quote by the full decoder.
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++q;
    }
    if (q != end_ && *q == '"') {
      key = std::string_view(start, static_cast<std::size_t>(q - start));
      p_ = q + 1;
    } else {
      buffer.clear();
      if (!string(&buffer)) return false;
      // The key may look into `buffer`, so it is good only until the next call with the same
      // buffer.
      key = buffer;
    }
    skip_ws();
    if (!peek(':')) return false;
    ++p_;
    skip_ws();
    return true;
  }

  // At the opening quote. Appends the decoded text to `out` when given.
  bool string(std::string* out) {
    ++p_;
    std::string unkept;  // an escape's character, when the text is not kept
    while (true) {
      const char* run = p_;
      // Plain bytes are passed over in one run and appended together, not one by one.
      p_ = json::scan::skip_plain(p_, end_);
      if (out != nullptr) out->append(run, static_cast<std::size_t>(p_ - run));
      if (p_ == end_) return false;
      // Class 1 ends the string, 2 starts an escape and 3 is refused. Anything else must begin a
      // valid UTF-8 sequence, whose length comes back, or 0 when it is malformed.
      switch (json::scan::string_class(*p_)) {
        case 1:
          ++p_;
          return true;
        case 2:
          if (!json::scan::escape(p_, end_, out != nullptr ? *out : unkept)) return false;
          // Emptied after each escape, so skipping a long string does not build up its text.
          unkept.clear();
          break;
        case 3:
          return false;
        default: {
          const std::ptrdiff_t n = json::scan::utf8_sequence(p_, end_);
          if (n == 0) return false;
          if (out != nullptr) out->append(p_, static_cast<std::size_t>(n));
          p_ += n;
        }
      }
    }
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // At "-" or a digit.
  bool number(Scalar& v) {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_) return false;
    // A leading zero stands alone. For `012` this reads the 0, and the caller then refuses the 1
    // where it needs a comma or a closing bracket.
    if (*p_ == '0') {
      ++p_;
    } else if (digit(*p_)) {
      while (p_ != end_ && digit(*p_)) ++p_;
    } else {
      return false;
    }
    bool whole = true;
    if (peek('.')) {
      whole = false;
      ++p_;
      if (p_ == end_ || !digit(*p_)) return false;
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    if (peek('e') || peek('E')) {
      whole = false;
      ++p_;
      if (peek('+') || peek('-')) ++p_;
      if (p_ == end_ || !digit(*p_)) return false;
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    const std::string_view text(start, static_cast<std::size_t>(p_ - start));
    if (whole && !negative) {
      // A whole number too large for 64 bits, such as 18446744073709551616, goes on to the double
      // check and is accepted as kind `other`.
      if (auto u = numbers::parse_whole(text)) {
        v.kind = Kind::unsigned_int;
        v.number = *u;
        return true;
      }
    } else if (whole) {
      // Negative whole numbers are valid JSON but keep kind `other`, as no index field takes one.
      if (numbers::parse_signed_i64(text)) return true;
    }
    // Read as a double, as the JSON reader does; one that overflows is refused there too.
    const std::string copy(text);
    // strtod needs an ending NUL, which the scanned bytes may not have, hence the copy. `1e999`
    // becomes infinity and is refused, while `1e-999` comes out finite and passes.
    return std::isfinite(std::strtod(copy.c_str(), nullptr));
  }

  bool literal(std::string_view word) {
    // The length is compared first, so memcmp never reads past the end. `truex` passes here and is
    // refused by the caller at the x.
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) return false;
    p_ += word.size();
    return true;
  }

  // A value whose container sits at `depth`; strings, unsigned integers and true are kept.
  bool scalar(Scalar& v, int depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '"':
        v.kind = Kind::string;
        return string(&v.text);
      case 't':
        v.kind = Kind::true_value;
        return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      case '[':
      // The container is checked and dropped, and the kind stays `other`, so a caller sees a wrong
      // type and not an error.
      case '{': return skip_value(depth);
      default:
        if (*p_ == '-' || digit(*p_)) return number(v);
        return false;
    }
  }

  // Any value inside a container at `depth`, checked and dropped.
  bool skip_value(int depth) {
    if (p_ == end_) return false;
    const char c = *p_;
    if (c == '"') return string(nullptr);
    if (c != '[' && c != '{') {
      // scalar and skip_value call each other, but scalar passes back only containers and this
      // branch passes on only other values, so they cannot loop on one value.
      Scalar v;
      return scalar(v, depth);
    }
    // Checked before going in, which bounds the recursion and with it the stack that nested input
    // can use. The top object is depth 1, so a container directly inside it is depth 2.
    if (depth + 1 > kMaxDepth) return false;
    ++p_;
    skip_ws();
    const char close = c == '[' ? ']' : '}';
    if (peek(close)) {
      ++p_;
      return true;
    }
    while (true) {
      if (c == '{') {
        // Keys of dropped objects are checked as strings but not kept or compared, so repeated
        // ones pass.
        if (!peek('"') || !string(nullptr)) return false;
        skip_ws();
        if (!peek(':')) return false;
        ++p_;
        skip_ws();
      }
      if (!skip_value(depth + 1)) return false;
      skip_ws();
      if (peek(',')) {
        ++p_;
        skip_ws();
        continue;
      }
      if (peek(close)) {
        ++p_;
        return true;
      }
      return false;
    }
  }

  // An array at `depth` + 1 whose strings are kept.
  bool string_list(std::vector<std::string>& out, int depth) {
    if (depth + 1 > kMaxDepth) return false;
    ++p_;
    skip_ws();
    if (peek(']')) {
      ++p_;
      return true;
    }
    while (true) {
      if (peek('"')) {
        std::string s;
        if (!string(&s)) return false;
        // Only strings are collected; other elements are checked and passed over, so `["a", 2,
        // "b"]` gives a and b.
        out.push_back(std::move(s));
      } else if (!skip_value(depth + 1)) {
        return false;
      }
      skip_ws();
      if (peek(',')) {
        ++p_;
        skip_ws();
        continue;
      }
      if (peek(']')) {
        ++p_;
        return true;
      }
      return false;
    }
  }

  // One entry object (at depth 3). `keep` is false when the entry is left out.
  bool entry(DiscoverEntry& e, bool& keep) {
    // The depth of 3 passed on below counts the top object, the "entries" array and this entry.
    ++p_;
    skip_ws();
    bool has_slug = false;
    bool deprecated = false;
    if (!peek('}')) {
      std::string buffer;
      std::string_view key;
      while (true) {
        if (!expect_key(buffer, key)) return false;
        // At most one of the two pointers is set for a key. With both null the key is either
        // "deprecated" or one whose value is skipped.
        std::string* text_field = nullptr;
        std::vector<std::string>* list_field = nullptr;
        if (key == "owner") text_field = &e.owner;
        else if (key == "slug") text_field = &e.slug;
        else if (key == "type") text_field = &e.type;
        else if (key == "title") text_field = &e.title;
        else if (key == "brief") text_field = &e.brief;
        else if (key == "discovery_pitch") text_field = &e.discovery_pitch;
        else if (key == "discovery_triggers") list_field = &e.discovery_triggers;
        else if (key == "tags") list_field = &e.tags;
        if (text_field != nullptr) {
          Scalar v;
          if (!scalar(v, 3)) return false;
          const bool is_text = v.kind == Kind::string;
          *text_field = is_text ? std::move(v.text) : std::string();
          // Follows the last "slug" seen, so a later one of another type takes the mark away. An
          // empty string still counts as a slug.
          if (text_field == &e.slug) has_slug = is_text;
        } else if (list_field != nullptr) {
          // Cleared first, so a repeated key replaces the earlier list instead of adding to it.
          list_field->clear();
          if (peek('[')) {
            if (!string_list(*list_field, 3)) return false;
          } else {
            Scalar v;
            if (!scalar(v, 3)) return false;
            // A list may also come as text holding a JSON array. Any other type, null included,
            // leaves the list empty.
            if (v.kind == Kind::string) *list_field = list_from_text(v.text);
          }
        } else if (key == "deprecated") {
          Scalar v;
          if (!scalar(v, 3)) return false;
          deprecated = v.kind == Kind::true_value || (v.kind == Kind::string && deprecated_string(v.text));
        } else if (!skip_value(3)) {
          return false;
        }
        skip_ws();
        if (peek(',')) {
          ++p_;
          skip_ws();
          continue;
        }
        if (peek('}')) break;
        return false;
      }
    }
    ++p_;
    // An entry that is left out has still been checked in full, so malformed JSON inside it
    // refuses the index all the same.
    keep = has_slug && !deprecated;
    return true;
  }

  // The "entries" array (at depth 2).
  bool entries_array(std::vector<DiscoverEntry>& out) {
    ++p_;
    skip_ws();
    if (peek(']')) {
      ++p_;
      return true;
    }
    while (true) {
      // Elements that are not objects are checked and passed over, so one stray value does not
      // cost the whole index.
      if (peek('{')) {
        DiscoverEntry e;
        bool keep = false;
        if (!entry(e, keep)) return false;
        if (keep) out.push_back(std::move(e));
      } else if (!skip_value(2)) {
        return false;
      }
      skip_ws();
      if (peek(',')) {
        ++p_;
        skip_ws();
        continue;
      }
      if (peek(']')) {
        ++p_;
        return true;
      }
      return false;
    }
  }

  const char* p_;
  const char* end_;
};

// A missing member and one of another type both give empty text, as in the scanner.
std::string text_member(const Json& object, std::string_view key) {
  const Json* v = json::find(object, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

std::vector<std::string> list_member(const Json& object, std::string_view key) {
  std::vector<std::string> out;
  const Json* v = json::find(object, key);
  if (v == nullptr) return out;
  if (v->is_array()) {
    for (const Json& e : *v)
      if (e.is_string()) out.push_back(e.get<std::string>());
  } else if (v->is_string()) {
    out = list_from_text(v->get_ref<const std::string&>());
  }
  return out;
}

}  // namespace

std::optional<DiscoverIndex> parse_discover_index(std::string_view bytes) { return Scanner(bytes).run(); }

std::optional<DiscoverIndex> discover_index_from_json(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const Json* format = json::find(value, "format");
  // The number must be stored as unsigned, matching the scanner's test for a whole number without
  // a sign.
  if (format == nullptr || !format->is_number_unsigned() || format->get<std::uint64_t>() < 2) return std::nullopt;
  const Json* entries = json::find(value, "entries");
  if (entries == nullptr || !entries->is_array()) return std::nullopt;
  DiscoverIndex index;
  for (const Json& e : *entries) {
    if (!e.is_object()) continue;
    const Json* slug = json::find(e, "slug");
    // The only field an entry must have; the others fall back to empty.
    if (slug == nullptr || !slug->is_string()) continue;
    if (const Json* d = json::find(e, "deprecated")) {
      if (d->is_boolean() && d->get<bool>()) continue;
      if (d->is_string() && deprecated_string(d->get_ref<const std::string&>())) continue;
    }
    DiscoverEntry entry;
    entry.owner = text_member(e, "owner");
    entry.slug = slug->get<std::string>();
    entry.type = text_member(e, "type");
    entry.title = text_member(e, "title");
    entry.brief = text_member(e, "brief");
    entry.discovery_pitch = text_member(e, "discovery_pitch");
    entry.discovery_triggers = list_member(e, "discovery_triggers");
    entry.tags = list_member(e, "tags");
    index.entries.push_back(std::move(entry));
  }
  const Json* fetched = json::find(value, "fetched_at");
  index.fetched_at = fetched != nullptr && fetched->is_number_unsigned() ? fetched->get<std::uint64_t>() : 0;
  index.identity = text_member(value, "identity");
  index.registry = text_member(value, "registry");
  return index;
}

std::optional<DiscoverIndex> read_discover_index(const fs::path& index_path) {
  std::optional<std::string> bytes = platform::read_regular_file(index_path);
  if (!bytes) return std::nullopt;
  return parse_discover_index(*bytes);
}
std::optional<DiscoverIndex> read_discover_index() { return read_discover_index(discover_index_path()); }

std::optional<MappedRankFile> open_discover_rank_file(const fs::path& state_dir) {
  // The index first: a refresh replaces the index before the ranking file, so a ranking file
  // that matches what is read here was made from this index.
  const std::optional<platform::FileStamp> index = platform::file_stamp(discover_index_path(state_dir));
  if (!index) return std::nullopt;
  std::optional<platform::MappedFile> file = platform::MappedFile::open(discover_rank_path(state_dir));
  if (!file) return std::nullopt;
  // The stamp just read is compared with the one the ranking file carries, so a file made from
  // another index gives nothing.
  std::optional<DiscoverRankFile> rank = DiscoverRankFile::open(file->bytes(), index->size, index->mtime_ns);
  if (!rank) return std::nullopt;
  // The ranking is opened on the mapping's bytes, so the mapping is handed over together with it.
  return MappedRankFile{std::move(*file), *rank};
}

// Stands for whose view of the index was fetched without putting the token itself into the index
// file. Without a token, or when hashing fails, it is "anonymous".
std::string identity_of_token(const std::optional<std::string>& token) {
  if (!token) return "anonymous";
  Result<std::string> digest = sha256_hex(*token);
  // The integrity form: "sha256-" and the 64 hex digits.
  if (!digest || digest->size() < kIntegrityPrefix.size() + 16) return "anonymous";
  // Skips the 7 characters of "sha256-" and keeps the first 16 hex digits, or 64 bits of the
  // digest.
  return digest->substr(kIntegrityPrefix.size(), 16);
}

std::string current_identity() {
  Result<Config> config = load_config();
  if (!config) return "anonymous";
  return identity_of_token(resolve_token(*config));
}

std::uint64_t index_age(const DiscoverIndex& index, std::uint64_t now) {
  // An index dated ahead of the clock has age 0, where plain subtraction would wrap to a huge age.
  return now > index.fetched_at ? now - index.fetched_at : 0;
}

bool index_is_fresh(const DiscoverIndex& index, std::string_view identity, std::uint64_t now) {
  // Both conditions must hold: an index fetched under another identity is stale however new it is.
  // One of exactly the maximum age is still fresh.
  return index.identity == identity && index_age(index, now) <= kIndexMaxAgeSecs;
}

Result<RefreshOutcome> refresh_discover_index(const ApiClient& client, const RefreshSeams& seams) {
  const fs::path dir = seams.state_dir.empty() ? discover_state_dir() : seams.state_dir;
  auto now = [&] { return seams.now ? seams.now() : now_unix_secs(); };
  // The marker is written before the request, so other processes see the refresh while it runs. A
  // failed marker write does not stop the refresh.
  const fs::path marker = refresh_marker_path(dir);
  (void)write_state_file(marker, std::to_string(now()));

  // An error here, or a status outside 2xx below, returns with the marker still in place, so
  // spawn_index_refresh starts no new try until its window has passed.
  JsonReply reply = ZW_TRY(client.request("GET", "/api/discover", std::nullopt, seams.limit));
  if (!is_2xx(reply.status))
    return Error(fmt::format("GET /api/discover returned HTTP {}", reply.status));

  Json entries = Json::array();
  // The reply is either the array itself or an object with the array under "pages". Any other body
  // gives an index with no entries, which is still written.
  if (reply.body.is_array()) {
    entries = std::move(reply.body);
  } else if (reply.body.is_object()) {
    if (auto pages = reply.body.find("pages"); pages != reply.body.end() && pages->is_array()) entries = std::move(*pages);
  }
  // Counts everything the server sent, including deprecated entries and ones without a slug, which
  // readers of the index leave out. Taken before the move below empties the array.
  const std::size_t count = entries.size();
  std::string identity = seams.identity ? seams.identity() : current_identity();
  Json index = Json::object();
  index["format"] = 2;
  index["fetched_at"] = now();
  index["identity"] = identity;
  index["registry"] = client.base_url();
  index["entries"] = std::move(entries);
  const std::string bytes = json::compact(index);
  // The index must be in place first, as its stamp goes into the ranking file. A failure here is
  // returned, while a failed ranking write is ignored: an older ranking file carries another stamp
  // and is not used.
  const platform::FileStamp stamp = ZW_TRY(write_stamped_state_file(discover_index_path(dir), bytes));
  // The ranking form for the prompt hook, made from the entries as the hook reads them and named
  // by the size and time of the index file written just now (a later index has another name).
  if (std::optional<DiscoverIndex> written = parse_discover_index(bytes)) {
    // Identity and fetch time come from the parsed bytes, so they are what a reader of the index
    // file gets.
    const RankFileSource source{stamp.size, stamp.mtime_ns, written->identity, written->fetched_at};
    (void)write_state_file(discover_rank_path(dir), build_discover_rank_file(written->entries, source));
  }

  std::error_code ec;
  // A marker that cannot be removed is no error, as its window runs out by itself.
  fs::remove(marker, ec);
  return RefreshOutcome{count, std::move(identity)};
}

void spawn_index_refresh(const SpawnSeams& seams) {
  const fs::path dir = seams.state_dir.empty() ? discover_state_dir() : seams.state_dir;
  // The injected clock may give no time, in which case nothing is started; the system clock gives
  // one each time.
  auto now = [&]() -> std::optional<std::uint64_t> {
    if (seams.now) return seams.now();
    return now_unix_secs();
  };
  const fs::path marker = refresh_marker_path(dir);
  if (std::optional<std::string> text = platform::read_regular_file(marker, 64)) {
    // A marker that does not hold a whole number is treated as absent and overwritten below.
    if (auto started = numbers::parse_whole(utf8::trim(*text))) {
      const std::optional<std::uint64_t> t = now();
      if (!t) return;
      // A start time ahead of the clock gives age 0, so that refresh counts as just started.
      const std::uint64_t age = *t > *started ? *t - *started : 0;
      if (age < kRefreshMarkerWindowSecs) return;
    }
  }
  // The marker is written before the child starts, so another call within the window stops above.
  // The child's refresh then writes it again with its own time.
  const std::optional<std::uint64_t> t = now();
  if (!t) return;
  (void)write_state_file(marker, std::to_string(*t));

  Result<fs::path> exe = seams.executable_path ? seams.executable_path() : platform::executable_path();
  // The marker stays behind here, which also holds off further tries until the window has passed.
  if (!exe) return;
  process::Options options;
  // Passed as separate arguments and not as shell text, so a path with spaces needs no quoting.
  options.argv = {exe->string(), "discover", "index", "refresh", "--quiet"};
  // With all three streams on null the child can neither print into the caller's output nor keep
  // its pipes open after the caller ends.
  options.stdin_stream = process::Stream::null;
  options.stdout_stream = process::Stream::null;
  options.stderr_stream = process::Stream::null;
  (void)process::start_detached(options);
}

}  // namespace zw::discover
