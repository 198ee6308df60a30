/*
 * Reads each file of the package once and turns its bytes into facts that the lint rules further
 * down report on. scan_shipped_files opens the files in tree order, runs the secret, host,
 * executable and import scans, and hands steady files to the pack session if there is one. Facts
 * are tied to the tree by index, so a rule must pair them with the same list that was scanned.
 * Secret patterns run together as one set, with a slower row-by-row path when the set cannot
 * answer. A file that could not be read whole is recorded, and lint_secrets makes it an error.
 */
#include "core/lint/content_scan.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <functional>

#include <fmt/core.h>
#include <re2/re2.h>
#include <re2/set.h>

#include "core/lint/rules.h"
#include "platform/fd.h"
#include "platform/real_path.h"
#include "platform/unicode.h"
#include "support/error.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw {

namespace {

// RE2's default budget is ample for the nine rows; the seam lowers it.
constexpr std::int64_t kDefaultSetMaxMem = 8 << 20;

// An empty needle is found everywhere, including in empty text.
bool contains(std::string_view hay, std::string_view needle) {
  if (needle.empty()) return true;
  return ::memmem(hay.data(), hay.size(), needle.data(), needle.size()) != nullptr;
}

// UTF-8 validity with a pass for plain ASCII first, the common case of shipped text.
bool valid_utf8(std::string_view bytes) {
  // Eight bytes are tested at once by their high bits, so byte order does not matter; memcpy is
  // used because the data may not be aligned. The first non-ASCII byte hands the entire text to
  // the full check.
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, bytes.data() + i, 8);
    if (w & 0x8080808080808080ULL) return utf8::is_valid(bytes);
  }
  for (; i < bytes.size(); ++i)
    if (static_cast<unsigned char>(bytes[i]) & 0x80) return utf8::is_valid(bytes);
  return true;
}

// `head` is used as a pattern while `domain` is quoted, so a dot in the domain matches only a dot.
// Construction does not throw on a bad pattern, which is why the users test ok().
std::unique_ptr<re2::RE2> host_regex(std::string_view head, std::string_view domain) {
  // The patterns are ASCII classes: over raw bytes in Latin-1 they find exactly what they find
  // in the lossily decoded text (no byte above 0x7F, nor U+FFFD, is in any class), without
  // decoding a 64 MiB file.
  RE2::Options opts;
  opts.set_log_errors(false);
  opts.set_encoding(RE2::Options::EncodingLatin1);
  opts.set_case_sensitive(true);
  return std::make_unique<re2::RE2>(std::string(head) + "\\." + RE2::QuoteMeta(std::string(domain)), opts);
}

std::size_t count_matches(const re2::RE2& re, std::string_view bytes) {
  if (!re.ok()) return 0;
  std::size_t n = 0;
  re2::StringPiece text(bytes.data(), bytes.size());
  re2::StringPiece m;
  std::size_t pos = 0;
  while (pos <= bytes.size() && re.Match(text, pos, bytes.size(), RE2::UNANCHORED, &m, 1)) {
    ++n;
    std::size_t end = static_cast<std::size_t>(m.data() - bytes.data()) + m.size();
    // Matching resumes where the last match ended, so matches do not overlap. An empty match moves
    // on by one byte, without which the loop would not end.
    pos = end > pos ? end : pos + 1;
  }
  return n;
}

}  // namespace

struct SecretScanner::Set {
  re2::RE2::Set set;
  explicit Set(const RE2::Options& opts) : set(opts, re2::RE2::UNANCHORED) {}
};

// Builds one RE2 set from the rows that scan content. If a pattern cannot be added or the set does
// not compile, `set_` stays empty and text_hits tests the rows singly, so a small memory budget
// costs speed and not findings.
SecretScanner::SecretScanner(std::int64_t set_max_mem) : table_(scan_for_secrets()) {
  RE2::Options opts;
  opts.set_log_errors(false);
  opts.set_encoding(RE2::Options::EncodingLatin1);
  // Zero or a negative value selects the default budget of 8 MiB.
  opts.set_max_mem(set_max_mem > 0 ? set_max_mem : kDefaultSetMaxMem);
  auto set = std::make_unique<Set>(opts);
  for (std::size_t i = 0; i < table_.size(); ++i) {
    if (!table_[i].scans_content) continue;
    if (set->set.Add(table_[i].regex->pattern(), nullptr) < 0) return;
    // The set numbers its patterns in the order they were added, so this list turns a set index
    // back into a table index. With table rows 0 and 2 scanning content, set index 1 means row 2.
    // It must grow exactly once for each successful Add.
    text_rows_.push_back(i);
  }
  if (!set->set.Compile()) return;
  set_ = std::move(set);
}

// Defaulted here because destroying an owned Set needs its full definition, which is given just
// above.
SecretScanner::SecretScanner(SecretScanner&&) noexcept = default;
SecretScanner& SecretScanner::operator=(SecretScanner&&) noexcept = default;
SecretScanner::~SecretScanner() = default;

std::vector<std::string> SecretScanner::one_by_one(std::string_view text) const {
  std::vector<std::string> out;
  for (const auto& row : table_)
    if (row.scans_content && secret_row_matches(row, text)) out.push_back(row.label);
  return out;
}

// Returns the labels of the rows found in the text, in table order on both the set path and the
// fallback path. Each fallback is counted so that the scan can report how often it happened.
std::vector<std::string> SecretScanner::text_hits(std::string_view text) const {
  if (!set_) {
    ++fallbacks_;
    return one_by_one(text);
  }
  std::vector<int> hits;
  re2::RE2::Set::ErrorInfo info{};
  // Match returns false both when nothing matched and when it ran out of memory. The error kind
  // tells the two apart; taking the second for the first would let a secret pass unnoticed.
  if (!set_->set.Match(text, &hits, &info)) {
    if (info.kind == re2::RE2::Set::kNoError) return {};
    ++fallbacks_;
    return one_by_one(text);
  }
  std::vector<std::size_t> rows;
  for (int h : hits) rows.push_back(text_rows_[static_cast<std::size_t>(h)]);
  // The order of the set's hits is not relied on; sorting the row numbers restores table order.
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  std::vector<std::string> out;
  for (std::size_t r : rows)
    if (!table_[r].placeholder || secret_row_matches(table_[r], text)) out.push_back(table_[r].label);
  return out;
}

struct HostScanner::Patterns {
  std::string cloud_needle;
  std::string internal_needle;
  std::unique_ptr<re2::RE2> container;
  std::unique_ptr<re2::RE2> internal;
  std::unique_ptr<re2::RE2> cloud;
};

// Each pattern ends in a dot and the domain, the same text as its needle. A file without the
// needle cannot match, and a plain byte search settles that before any regex runs.
HostScanner::HostScanner(const LintSettings& settings) : p_(std::make_unique<Patterns>()) {
  p_->cloud_needle = "." + settings.cloud_domain;
  p_->internal_needle = "." + settings.internal_domain;
  // Asks for a word, a dash and an id of at least ten characters before the domain, so
  // "ab-0123456789" fits and "ab-012345678" does not.
  p_->container = host_regex("[a-z0-9]+-[a-z0-9]{10,}", settings.cloud_domain);
  // This class contains the dot, so a host of several labels counts as one match; the cloud
  // pattern below has no dot and takes just the label next to the domain.
  p_->internal = host_regex("[a-z0-9][a-z0-9.-]*", settings.internal_domain);
  p_->cloud = host_regex("[a-z0-9][a-z0-9-]{2,}", settings.cloud_domain);
}

HostScanner::HostScanner(HostScanner&&) noexcept = default;
HostScanner& HostScanner::operator=(HostScanner&&) noexcept = default;
HostScanner::~HostScanner() = default;

// Counts occurrences, not distinct hosts: the same name written three times gives 3.
std::size_t HostScanner::count_container_hosts(std::string_view bytes) const {
  if (!contains(bytes, p_->cloud_needle)) return 0;
  return count_matches(*p_->container, bytes);
}

std::size_t HostScanner::count_internal_hosts(std::string_view bytes) const {
  if (!contains(bytes, p_->internal_needle)) return 0;
  return count_matches(*p_->internal, bytes);
}

std::vector<std::string> HostScanner::cloud_hosts(std::string_view bytes) const {
  std::vector<std::string> out;
  if (!contains(bytes, p_->cloud_needle) || !p_->cloud->ok()) return out;
  re2::StringPiece text(bytes.data(), bytes.size());
  re2::StringPiece m;
  std::size_t pos = 0;
  while (pos <= bytes.size() && p_->cloud->Match(text, pos, bytes.size(), RE2::UNANCHORED, &m, 1)) {
    out.emplace_back(m.data(), m.size());
    std::size_t end = static_cast<std::size_t>(m.data() - bytes.data()) + m.size();
    pos = end > pos ? end : pos + 1;
  }
  // Sorting brings equal names together, which unique needs, and makes the message the same on
  // every run.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

const ShippedFileFacts* ContentScan::at(std::size_t index) const {
  // The binary search needs `files` in ascending index order, which scan_shipped_files provides by
  // adding them in tree order. Null means that no facts were kept for that entry, which is the
  // normal case for a file with nothing to report.
  auto it = std::lower_bound(files.begin(), files.end(), index,
                             [](const ShippedFileFacts& f, std::size_t i) { return f.index < i; });
  if (it == files.end() || it->index != index) return nullptr;
  return &*it;
}

std::optional<ExecutableSignature> executable_signature(std::string_view head) {
  static constexpr ExecutableSignature kPe{"Windows PE/.exe", "windows"};
  static constexpr ExecutableSignature kElf{"Linux ELF", "linux"};
  static constexpr ExecutableSignature kMachO{"macOS Mach-O", "macos"};
  // The Windows mark is two bytes long, so it is tested before the length check that the four-byte
  // marks need. A 2-byte file "MZ" is already recognised.
  if (head.size() >= 2 && head.substr(0, 2) == "MZ") return kPe;
  if (head.size() < 4) return std::nullopt;
  std::string_view h = head.substr(0, 4);
  // The literal is split because E is a hex digit: written in one piece, the \x escape would
  // swallow it.
  if (h == std::string_view("\x7f" "ELF", 4)) return kElf;
  for (std::string_view m : {std::string_view("\xca\xfe\xba\xbe", 4), std::string_view("\xce\xfa\xed\xfe", 4),
                             std::string_view("\xcf\xfa\xed\xfe", 4), std::string_view("\xfe\xed\xfa\xce", 4),
                             std::string_view("\xfe\xed\xfa\xcf", 4)})
    if (h == m) return kMachO;
  return std::nullopt;
}

namespace {

enum class SourceLanguage { none, python, javascript };

// Judges by the extension alone, ignoring case; the TypeScript extensions share the JavaScript
// import pattern.
SourceLanguage source_language(std::string_view path) {
  std::string lower = utf8::to_lower(utf8::decode_lossy(path));
  if (lower.ends_with(".py")) return SourceLanguage::python;
  for (std::string_view ext : {".js", ".mjs", ".cjs", ".ts", ".tsx", ".jsx"})
    if (lower.ends_with(ext)) return SourceLanguage::javascript;
  return SourceLanguage::none;
}

// `\s` and `\w` as Unicode classes, and `\b` after a word as "no word character follows".
#define WS "[" ZW_LINT_WS "]"
#define WORD "\\p{L}\\p{N}_"
// Captures the dotted name between the two keywords: "from numpy.linalg import norm" gives
// "numpy.linalg". The name must start with a letter, digit or underscore, so a relative "from .
// import x" is not captured. The pattern is compiled on first use and then kept.
const re2::RE2& python_from() {
  static const re2::RE2 re("(?m)^" WS "*from" WS "+([A-Za-z0-9_][" WORD ".]*)" WS "+import(?:[^" WORD "]|$)");
  return re;
}
const re2::RE2& python_import() {
  static const re2::RE2 re("(?m)^" WS "*import" WS "+([A-Za-z0-9_][" WORD ".]*)");
  return re;
}
// One pattern covers `from "x"`, `require("x")`, `import("x")` and a bare `import "x"`, since the
// parenthesis is optional.
const re2::RE2& javascript_import() {
  static const re2::RE2 re("(?:from|require|import)" WS "*\\(?" WS "*['\"]([^'\"]+)['\"]");
  return re;
}
#undef WORD
#undef WS

// Every match's first group, over the whole text (so `^` sees the line before each start).
void each_group(const re2::RE2& re, std::string_view text, const std::function<void(std::string_view)>& fn) {
  re2::StringPiece whole(text.data(), text.size());
  // Slot 0 receives the whole match, which decides where the search resumes, and slot 1 the group.
  // The view given to `fn` points into `text`, so a callback that keeps it must copy it.
  re2::StringPiece m[2];
  std::size_t pos = 0;
  while (pos <= text.size() && re.Match(whole, pos, text.size(), RE2::UNANCHORED, m, 2)) {
    fn(std::string_view(m[1].data(), m[1].size()));
    std::size_t end = static_cast<std::size_t>(m[0].data() - text.data()) + m[0].size();
    pos = end > pos ? end : pos + 1;
  }
}

}  // namespace

bool is_import_source(std::string_view path) { return source_language(path) != SourceLanguage::none; }

// Reduces each import to the name of its package. Repeats are kept, and for Python the names from
// `from` lines come before those from `import` lines, whatever their order in the text.
std::vector<std::string> imported_modules(std::string_view path, std::string_view text) {
  std::vector<std::string> out;
  switch (source_language(path)) {
    case SourceLanguage::none:
      break;
    case SourceLanguage::python: {
      // "os.path" becomes "os". Without a dot, find returns npos and the whole name is kept.
      auto up_to_dot = [&](std::string_view g) { out.emplace_back(g.substr(0, g.find('.'))); };
      each_group(python_from(), text, up_to_dot);
      each_group(python_import(), text, up_to_dot);
      break;
    }
    case SourceLanguage::javascript:
      each_group(javascript_import(), text, [&](std::string_view spec) {
        // Relative and absolute paths and the node: built-ins name no package, so they are
        // dropped.
        if (spec.empty() || spec.starts_with('.') || spec.starts_with('/') || spec.starts_with("node:")) return;
        if (spec.starts_with('@')) {
          std::size_t slash = spec.find('/');
          if (slash == std::string_view::npos) return;
          std::size_t end = spec.find('/', slash + 1);
          // A scoped name keeps two parts. In "@scope/pkg/sub" the slashes are at 6 and 10, so the
          // name is 10 - 6 - 1 = 3 bytes long and the first 10 bytes, "@scope/pkg", are kept.
          std::string_view name = spec.substr(slash + 1, end == std::string_view::npos ? end : end - slash - 1);
          if (name.empty()) return;
          out.emplace_back(spec.substr(0, slash + 1 + name.size()));
          return;
        }
        out.emplace_back(spec.substr(0, spec.find('/')));
      });
      break;
  }
  return out;
}

namespace {

enum class Utf16Order { little, big };

// UTF-16 text: a byte order mark, or printable ASCII in three of four units at the start (where
// the other byte of each unit is NUL). PowerShell 5 and Windows' editors write it.
std::optional<Utf16Order> utf16_order(std::string_view bytes) {
  if (bytes.size() >= 2) {
    if (bytes[0] == '\xff' && bytes[1] == '\xfe') return Utf16Order::little;
    if (bytes[0] == '\xfe' && bytes[1] == '\xff') return Utf16Order::big;
  }
  // Clearing the lowest bit makes the length even, so the sample is made of whole two-byte units.
  std::string_view head = bytes.substr(0, std::min<std::size_t>(bytes.size(), 4096) & ~std::size_t{1});
  // ASCII text stored as UTF-16 has a NUL in each unit, so a sample without one is settled here
  // without counting.
  if (head.find('\0') == std::string_view::npos) return std::nullopt;
  std::size_t pairs = head.size() / 2, little = 0, big = 0;
  auto ascii = [](char c) { return c >= 0x09 && c <= 0x7e; };
  for (std::size_t i = 0; i + 1 < head.size(); i += 2) {
    little += ascii(head[i]) && head[i + 1] == '\0';
    big += head[i] == '\0' && ascii(head[i + 1]);
  }
  // Below 8 units the share says too little. Text that short is recognised by its byte order mark
  // alone.
  if (pairs < 8) return std::nullopt;
  // Three quarters in whole numbers, without division: of 8 units at least 6 must fit, as 6 * 4 =
  // 24 = 8 * 3.
  if (little * 4 >= pairs * 3) return Utf16Order::little;
  if (big * 4 >= pairs * 3) return Utf16Order::big;
  return std::nullopt;
}

// The ASCII units of UTF-16 text, one byte each; any other unit becomes a line break, which no
// token holds.
std::string utf16_ascii_units(std::string_view bytes, Utf16Order order) {
  std::string out;
  // Integer division drops an odd last byte, which keeps both reads inside the loop within bounds.
  out.resize(bytes.size() / 2);
  // Where the low byte sits in a unit: first in little-endian text, second in big-endian. The high
  // byte is at 1 - lo, so one loop serves both orders.
  const std::size_t lo = order == Utf16Order::little ? 0 : 1;
  for (std::size_t i = 0; i < out.size(); ++i) {
    unsigned char low = static_cast<unsigned char>(bytes[2 * i + lo]);
    unsigned char high = static_cast<unsigned char>(bytes[2 * i + 1 - lo]);
    out[i] = high == 0 && low != 0 && low < 0x80 ? static_cast<char>(low) : '\n';
  }
  return out;
}

// The rows hit in one piece of a file: over its raw bytes, and over its ASCII units when the file
// is UTF-16 text.
void add_secret_hits(const SecretScanner& secrets, std::string_view piece, std::optional<Utf16Order> order,
                     std::vector<std::string>& labels) {
  // The same label can be added twice, by the two passes or by overlapping pieces. settle_labels
  // has to run once the last piece is done.
  for (auto& l : secrets.text_hits(piece)) labels.push_back(std::move(l));
  if (order)
    for (auto& l : secrets.text_hits(utf16_ascii_units(piece, *order))) labels.push_back(std::move(l));
}

// Labels in table order, each once.
void settle_labels(const SecretScanner& secrets, std::vector<std::string>& labels) {
  if (labels.size() < 2) return;
  std::vector<std::string> out;
  for (const auto& row : secrets.table())
    if (std::find(labels.begin(), labels.end(), row.label) != labels.end()) out.push_back(row.label);
  labels = std::move(out);
}

// A file over the read limit is scanned for secrets in pieces that overlap by more than any
// token's shape needs, so a token across a seam is whole in one of them.
constexpr std::size_t kSecretPiece = 16 << 20;
// The second piece covers the file from 16 MiB - 64 KiB to 32 MiB. Both sizes are even, so each
// piece starts on a unit boundary of UTF-16 text; an odd overlap would swap the bytes of each unit
// from the second piece on.
constexpr std::size_t kSecretOverlap = 64 << 10;

// Reads the open file from its start in pieces; fails with the reason when it cannot be read
// whole (a read error, or a length other than the size it had when opened).
Result<void> scan_in_pieces(const platform::OpenedFile& file, const SecretScanner& secrets, ShippedFileFacts& facts) {
  std::string buf;
  std::optional<Utf16Order> order;
  std::uint64_t offset = 0;
  std::size_t carried = 0;  // bytes kept from the piece before
  bool first = true;
  while (true) {
    buf.resize(carried + kSecretPiece);
    std::size_t got = 0;
    // Fills the piece completely unless the file ends, because a short pread is not the end of the
    // file. After this loop, fewer bytes than a piece can only mean that the end was reached.
    while (got < kSecretPiece) {
      ssize_t n = ::pread(file.fd.get(), buf.data() + carried + got, kSecretPiece - got,
                          static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Error::from_errno(errno);
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    offset += got;
    buf.resize(carried + got);
    // The byte order mark and the executable signature stand at the start of the file, so both are
    // taken from the first piece. The order found there holds for the later pieces.
    if (first) {
      order = utf16_order(buf);
      facts.executable = executable_signature(std::string_view(buf).substr(0, std::min<std::size_t>(4, buf.size())));
      first = false;
    }
    // When the size is an exact multiple of the piece, the last read brings nothing and the buffer
    // holds just the carried tail, which was already scanned. An empty file still gets its one
    // pass.
    if (got > 0 || carried == 0) add_secret_hits(secrets, buf, order, facts.secret_labels);
    if (got < kSecretPiece) break;
    carried = std::min(kSecretOverlap, buf.size());
    // Moves the tail to the front so that the next read continues right behind it and the seam
    // lies inside the buffer.
    std::memmove(buf.data(), buf.data() + buf.size() - carried, carried);
  }
  settle_labels(secrets, facts.secret_labels);
  // Comes after the labels are settled, so a file that changed size still reports the secrets
  // found in it.
  if (offset != file.size) return Error("it changed size while it was read");
  return ok();
}

// Reads the open file from its start: the size fstat gave at the open and one byte more, so that
// a file that grew shows. Once that size is in, no read probes for the end: a file that grows
// later changes the stamp compared after the read.
Result<std::string> read_whole(const platform::OpenedFile& file) {
  // The length plus one must fit in memory; the caller sends files above kLintReadLimit to
  // scan_in_pieces instead. Since read() starts at the descriptor's position, the file must be
  // freshly opened.
  std::string out(static_cast<std::size_t>(file.size) + 1, '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(file.fd.get(), out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno(errno);
    }
    got += static_cast<std::size_t>(n);
    if (n == 0 || got >= file.size) break;
  }
  // Cuts the string to what was read, so a file that shrank or grew shows up as a length different
  // from file.size, which the caller compares.
  out.resize(got);
  return out;
}

}  // namespace

// Fills in just the labels and the hosts. The index, the executable signature, the modules and the
// unread reason are set by scan_shipped_files.
ShippedFileFacts scan_file_bytes(std::string_view bytes, const SecretScanner& secrets, const HostScanner& hosts,
                                 const LintSettings&) {
  ShippedFileFacts facts;
  // Secrets: every byte of every file, and the ASCII units of UTF-16 text.
  add_secret_hits(secrets, bytes, utf16_order(bytes), facts.secret_labels);
  settle_labels(secrets, facts.secret_labels);
  // Container and internal hosts: any file up to the read limit, binaries included.
  facts.container_hosts = hosts.count_container_hosts(bytes);
  facts.internal_hosts = hosts.count_internal_hosts(bytes);
  // Cloud hosts: up to 1,000,000 bytes, no NUL among the first 8,192 bytes.
  if (bytes.size() <= kCloudHostScanLimit &&
      bytes.substr(0, std::min(bytes.size(), kCloudHostNulBytes)).find('\0') == std::string_view::npos)
    facts.cloud_hosts = hosts.cloud_hosts(bytes);
  return facts;
}

// Visits the tree in order and keeps facts only for files with something to report. With a pack
// session, each entry is either added with its bytes or marked as a miss, so the session hears
// about every one.
ContentScan scan_shipped_files(const std::filesystem::path& dir, std::span<const PackageEntry> tree,
                               const LintSettings& settings, std::int64_t secret_set_max_mem, PackSession* pack) {
  ContentScan scan;
  SecretScanner secrets(secret_set_max_mem);
  HostScanner hosts(settings);
  for (std::size_t i = 0; i < tree.size(); ++i) {
    ShippedFileFacts facts;
    facts.index = i;
    auto file = platform::open_regular_file(dir / std::filesystem::path(tree[i].raw));
    if (!file) {
      // A file that cannot be opened is kept with its reason, because dropping it would make it
      // look like a file without findings.
      facts.unread = file.error().text();
      scan.files.push_back(std::move(facts));
      if (pack) pack->miss(tree[i]);
      continue;
    }
    ++scan.files_opened;
    // What is scanned must be what the list saw (and the packer compares with the same): a write
    // at any time since the walk changes the stamp fstat gives after the read.
    struct stat after {};
    bool have_after = false;
    // Takes a fresh fstat after the read and compares it with the stamp from the walk. An entry
    // without a stamp counts as steady. The call also fills `after` and `have_after`, which the
    // pack step below relies on.
    auto steady = [&] {
      have_after = ::fstat(file->fd.get(), &after) == 0;
      return !tree[i].stamp || (have_after && platform::same_stamp(*tree[i].stamp, platform::file_stamp(after)));
    };
    std::optional<std::string> whole;  // the bytes, when the file was held whole
    if (file->size > kLintReadLimit) {
      // Too big to hold: the secret rows read it in pieces; the other rules see nothing of it.
      if (auto r = scan_in_pieces(*file, secrets, facts); !r) facts.unread = r.error().text();
    } else {
      auto bytes = read_whole(*file);
      if (!bytes) {
        facts.unread = bytes.error().text();
      } else {
        facts = scan_file_bytes(*bytes, secrets, hosts, settings);
        // The assignment above replaced the whole struct, so the index has to be set again.
        facts.index = i;
        if (bytes->size() != file->size) facts.unread = "it changed size while it was read";
        facts.executable =
            executable_signature(std::string_view(*bytes).substr(0, std::min<std::size_t>(4, bytes->size())));
        if (bytes->size() <= kImportScanLimit && is_import_source(tree[i].text) && valid_utf8(*bytes))
          facts.modules = imported_modules(tree[i].text, *bytes);
        whole = std::move(*bytes);
      }
    }
    // When a reason is already set, steady() is not called and the first reason stands.
    if (facts.unread.empty() && !steady()) facts.unread = "it changed while it was read";
    if (pack) {
      // Only bytes held whole, read without a problem and equal in length to the latest fstat go
      // to the session. A file above the read limit was scanned in pieces and is a miss.
      if (facts.unread.empty() && have_after && whole && static_cast<std::uint64_t>(after.st_size) == whole->size())
        pack->add(tree[i], *whole, file->fd.get(), after);
      else
        pack->miss(tree[i]);
    }
    // Dropping files without findings keeps the list short; a null from ContentScan::at then means
    // there is nothing to say about that file.
    if (facts.unread.empty() && facts.secret_labels.empty() && facts.container_hosts == 0 &&
        facts.internal_hosts == 0 && facts.cloud_hosts.empty() && !facts.executable && facts.modules.empty())
      continue;
    scan.files.push_back(std::move(facts));
  }
  scan.secret_fallbacks = secrets.fallbacks();
  return scan;
}

namespace {

// The rows that judge a file by its path. The others are matched against content by SecretScanner,
// so the two groups do not overlap.
std::vector<SecretPattern> path_rows() {
  std::vector<SecretPattern> rows;
  for (auto& row : scan_for_secrets())
    if (!row.scans_content) rows.push_back(std::move(row));
  return rows;
}

}  // namespace

// Brings together what the path, the file name and the content say about each entry. The tests are
// independent, so one file can get several errors, one for each matching row or label.
std::vector<LintIssue> lint_secrets(LintContext& ctx) {
  std::vector<LintIssue> out;
  const auto& tree = ctx.scanned();
  const ContentScan& scan = ctx.content();
  const std::vector<SecretPattern> rows = path_rows();
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const std::string& path = tree[i].text;
    for (const auto& row : rows) {
      if (!re2::RE2::PartialMatch(path, *row.regex)) continue;
      out.push_back({fmt::format("{} detected in {}. Move it outside the publish tree or add it to .zorvignore.",
                                 row.label, path),
                     std::nullopt, LintSeverity::Error});
    }
    // Credential files ship only when files[] names them, and then they need a second look.
    if (is_credential_file_name(path))
      out.push_back({fmt::format("Credential file {} ships because files[] names it. Take the entry out (and keep the "
                                 "file out of the package folder) unless it holds nothing secret.",
                                 path),
                     std::nullopt, LintSeverity::Error});
    // The position in the scanned tree is the key to the facts, so `tree` must be the list that
    // ctx.content() was made from.
    const auto* facts = scan.at(i);
    if (facts && !facts->unread.empty())
      out.push_back({fmt::format("{} could not be read whole for the secret scan ({}). A file the scan has not read "
                                 "must not ship: make it readable, or leave it out with a .pkgignore line.",
                                 path, facts->unread),
                     std::nullopt, LintSeverity::Error});
    if (facts)
      for (const auto& label : facts->secret_labels)
        out.push_back({fmt::format("{} pattern detected in {}. Rotate the secret and remove it from this file before "
                                   "publishing.",
                                   label, path),
                       std::nullopt, LintSeverity::Error});
  }
  return out;
}

// Reports files that ship although an ignore file in a subfolder names them. It is an error when
// the content, the file name or the path points to a secret, and a warning otherwise.
std::vector<LintIssue> lint_nested_ignored(LintContext& ctx) {
  std::vector<LintIssue> out;
  const auto& tree = ctx.scanned();
  std::optional<std::vector<SecretPattern>> rows;
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const PackageEntry& e = tree[i];
    // dev-skills/ and publish-skills/ never ship.
    if (e.nested_ignore_file.empty() || e.text.starts_with("dev-skills/") || e.text.starts_with("publish-skills/"))
      continue;
    // The path rows are built at the first entry that needs them, so a package without nested
    // ignore files does not pay for them.
    if (!rows) rows = path_rows();
    const ShippedFileFacts* facts = ctx.content().at(i);
    bool secret = (facts && !facts->secret_labels.empty()) || is_credential_file_name(e.text) ||
                  std::any_of(rows->begin(), rows->end(),
                              [&](const SecretPattern& r) { return re2::RE2::PartialMatch(e.text, *r.regex); });
    if (secret)
      out.push_back({fmt::format("{} ships although {} leaves it out, and it matches a secret pattern: a package reads "
                                 "only the root's ignore files. The line belongs in the root .pkgignore (or a files[] "
                                 "selection that leaves it out); rotate the secret.",
                                 e.text, e.nested_ignore_file),
                     std::nullopt, LintSeverity::Error});
    else
      out.push_back({fmt::format("{} ships although {} leaves it out: a package reads only the root's ignore files. "
                                 "If it should stay private, the line belongs in the root .pkgignore (or a "
                                 "files[] selection); a template folder that ships its own ignore file can ignore this.",
                                 e.text, e.nested_ignore_file),
                     std::nullopt, LintSeverity::Warning});
  }
  return out;
}

std::vector<LintIssue> lint_private_hosts(LintContext& ctx) {
  std::vector<LintIssue> out;
  const auto& tree = ctx.scanned();
  // These runs of 18 spaces are part of the message text, placed between its sentences and
  // phrases.
  const std::string spaces(18, ' ');
  // Goes over the kept facts rather than the tree, and uses the index to get back to the path. A
  // file with both kinds of host gets two warnings.
  for (const auto& facts : ctx.content().files) {
    const std::string& path = tree[facts.index].text;
    if (facts.container_hosts > 0)
      out.push_back({fmt::format("{} contains {} private per-user container host(s) (*-<id>.", path,
                                 facts.container_hosts) +
                         ctx.settings().cloud_domain + ")." + spaces +
                         "The published tarball downloads without authentication, so this discloses a" + spaces +
                         "developer's container to anyone. Replace it with a placeholder; if it is inside a" + spaces +
                         "compiled artifact, fix the source string and rebuild.",
                     std::nullopt, LintSeverity::Warning});
    if (facts.internal_hosts > 0)
      out.push_back({fmt::format("{} contains {} internal-only hostname(s) (*.", path, facts.internal_hosts) +
                         ctx.settings().internal_domain + "), which ship" + spaces +
                         "in a public artifact. Use a placeholder in help text and examples.",
                     std::nullopt, LintSeverity::Warning});
  }
  return out;
}

std::vector<LintIssue> lint_prompt_injection(LintContext& ctx) {
#define WS "[" ZW_LINT_WS "]"
  static const std::pair<std::string_view, std::string_view> kPatterns[] = {
      {"(?i)\\bignore" WS "+(all" WS "+|the" WS "+)?(previous|above|prior|earlier|preceding)" WS
       "+(instructions?|prompts?|messages?|context)\\b",
       "ignore previous instructions"},
      {"(?i)\\bdisregard" WS "+(all|the|any|your|previous|above)\\b", "disregard instructions"},
      {"(?i)\\bnew" WS "+instructions?" WS "*:", "new instructions"},
      {"(?i)\\byou" WS "+are" WS "+now\\b", "you are now"},
      {"(?i)\\b(system|developer)" WS "*prompt\\b", "system prompt reference"},
      {"(?i)\\b(do" WS "*not|don't|never)" WS "+(tell|inform|notify|alert)" WS "+the" WS "+(user|human)\\b",
       "do not tell the user"},
  };
#undef WS
  // Compiled once, in the order of kPatterns, because the loop below uses one index for both the
  // regex and its label.
  static const std::vector<std::unique_ptr<RE2>> compiled = [] {
    std::vector<std::unique_ptr<RE2>> v;
    for (const auto& [re, label] : kPatterns) v.push_back(std::make_unique<RE2>(std::string(re)));
    return v;
  }();
  std::vector<LintIssue> out;
  for (std::string_view name : {"README.md", "SKILL.md"}) {
    auto text = ctx.read_named_text(name);
    if (!text) continue;
    // Each pattern gives at most one warning per document, however often it occurs.
    for (std::size_t i = 0; i < compiled.size(); ++i)
      if (RE2::PartialMatch(*text, *compiled[i]))
        out.push_back({fmt::format("{} contains prompt-injection-like text (\"{}\"). AI tools treat package docs as "
                                   "untrusted; remove it or it will be flagged for review.",
                                   name, kPatterns[i].second),
                       std::nullopt, LintSeverity::Warning});
  }
  return out;
}

std::vector<LintIssue> lint_noncanonical_hosts(LintContext& ctx) {
  std::vector<LintIssue> out;
  const auto& tree = ctx.scanned();
  std::size_t count = 0;
  for (const auto& facts : ctx.content().files) {
    if (facts.cloud_hosts.empty()) continue;
    // Counting goes on after the fifth file although no more are listed, because the closing line
    // needs the total. Seven files give five warnings and then "2 more".
    if (++count > 5) continue;
    const std::string hosts = join(facts.cloud_hosts, ", ");
    out.push_back({fmt::format("NONCANONICAL_HOST: {} ships internal host(s) {} to anonymous downloaders. ",
                               tree[facts.index].text, hosts) +
                       ctx.settings().public_host +
                       " is the only canonical public origin; container and legacy hosts in shipped files usually "
                       "mean the file was inherited from an old tarball rather than your source.",
                   std::nullopt, LintSeverity::Warning});
  }
  if (count >= 6)
    out.push_back({fmt::format("NONCANONICAL_HOST: {} more shipped file(s) carry internal *.", count - 5) +
                       ctx.settings().cloud_domain + " hosts (first 5 listed).",
                   std::nullopt, LintSeverity::Warning});
  return out;
}

}  // namespace zw
