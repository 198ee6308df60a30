#pragma once
// One pass over the shipped files for the rules that look inside them: each file is opened once,
// read up to the largest cap, and only small facts are kept; the rule groups report from them.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/lint/checks.h"
#include "core/lint/lint.h"
#include "core/package_files/package_files.h"

namespace zw {

inline constexpr std::size_t kCloudHostScanLimit = 1'000'000;
inline constexpr std::size_t kCloudHostNulBytes = 8'192;
inline constexpr std::size_t kImportScanLimit = 1'048'576;

// One executable signature of the first bytes of a file.
struct ExecutableSignature {
  std::string_view label;
  std::string_view platform;
};
// The first signature the head (up to 4 bytes) starts with: PE ("MZ") first, then ELF, then
// Mach-O. Nothing for a head that matches none (a one-byte file never matches).
std::optional<ExecutableSignature> executable_signature(std::string_view head);

// Whether a package path is a source file the import scan reads (by its lower-cased suffix).
bool is_import_source(std::string_view path);
// The module names a source file imports, in collection order: for Python the `from` matches and
// then the `import` matches, each up to its first "."; for JavaScript and TypeScript the package
// part of each specifier (relative, absolute and "node:" ones skipped). `path` picks the language.
std::vector<std::string> imported_modules(std::string_view path, std::string_view text);

// The text rows of the secret table, matched in one RE2::Set pass. When the set cannot be built,
// or runs out of memory on a text, that text is matched row by row: never read as "no secret".
class SecretScanner {
 public:
  // `set_max_mem` bounds the set's automaton (0: the default); a seam for tests.
  explicit SecretScanner(std::int64_t set_max_mem = 0);
  SecretScanner(SecretScanner&&) noexcept;
  SecretScanner& operator=(SecretScanner&&) noexcept;
  ~SecretScanner();

  const std::vector<SecretPattern>& table() const { return table_; }
  // The labels of the text rows that match somewhere in `text`, in table order.
  std::vector<std::string> text_hits(std::string_view text) const;
  std::uint64_t fallbacks() const { return fallbacks_; }

 private:
  std::vector<std::string> one_by_one(std::string_view text) const;
  struct Set;
  std::vector<SecretPattern> table_;
  std::vector<std::size_t> text_rows_;  // set index -> table index
  std::unique_ptr<Set> set_;
  mutable std::uint64_t fallbacks_ = 0;
};

// The three host patterns over the configured domains (lower-case hosts only).
class HostScanner {
 public:
  explicit HostScanner(const LintSettings& settings);
  HostScanner(HostScanner&&) noexcept;
  HostScanner& operator=(HostScanner&&) noexcept;
  ~HostScanner();

  std::size_t count_container_hosts(std::string_view bytes) const;
  std::size_t count_internal_hosts(std::string_view bytes) const;
  // Distinct cloud hosts, sorted by their bytes.
  std::vector<std::string> cloud_hosts(std::string_view bytes) const;

 private:
  struct Patterns;
  std::unique_ptr<Patterns> p_;
};

// What the scan keeps of one shipped file that had something to report.
struct ShippedFileFacts {
  std::size_t index = 0;                 // its place in the scanned list
  std::vector<std::string> secret_labels;  // text rows hit, table order
  std::size_t container_hosts = 0;
  std::size_t internal_hosts = 0;
  std::vector<std::string> cloud_hosts;  // sorted, distinct
  std::optional<ExecutableSignature> executable;  // of the first 4 bytes
  std::vector<std::string> modules;               // source files: the imports, collection order
  std::string unread;  // why the file could not be read whole (it must not ship then)
};

struct ContentScan {
  std::vector<ShippedFileFacts> files;  // in list order; files with no fact are left out
  std::uint64_t secret_fallbacks = 0;
  std::uint64_t files_opened = 0;  // each shipped file is opened once

  // The facts of the file at `index`, or nothing.
  const ShippedFileFacts* at(std::size_t index) const;
};

// Each file is opened by the bytes of its name (`raw`), never by its display text. With `pack`,
// each file's bytes go on to the tarball once they are scanned (the one read of the file).
ContentScan scan_shipped_files(const std::filesystem::path& dir, std::span<const PackageEntry> files,
                               const LintSettings& settings, std::int64_t secret_set_max_mem = 0,
                               PackSession* pack = nullptr);

// The facts of one file read whole (no file access here); each rule's size cap is its length.
ShippedFileFacts scan_file_bytes(std::string_view bytes, const SecretScanner& secrets, const HostScanner& hosts,
                                 const LintSettings& settings);

}  // namespace zw
