#pragma once
// Integrity strings: "sha256-" and the 64 lower-case hexadecimal digits of a SHA-256 digest.
// Package installs, publishing, verification and self-update compare digests in this one form.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "support/error.h"

namespace zw {

inline constexpr std::string_view kIntegrityPrefix = "sha256-";

// The integrity string of bytes held in memory. Fails only when libcrypto cannot be loaded.
Result<std::string> sha256_hex(std::string_view bytes);

// The integrity string of a file's content, read in 1 MiB pieces so memory does not grow with
// the file. Failures carry the context "reading {path}".
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

// The integrity string of bytes that arrive in pieces (a download streamed past), so memory
// does not grow with their size.
class IntegrityDigest {
 public:
  // Fails only when libcrypto cannot be loaded.
  static Result<IntegrityDigest> start();
  ~IntegrityDigest();
  IntegrityDigest(IntegrityDigest&&) noexcept;
  IntegrityDigest& operator=(IntegrityDigest&&) noexcept;

  Result<void> update(std::string_view bytes);
  // The integrity string of everything given so far; call once.
  Result<std::string> finish();

 private:
  struct State;
  explicit IntegrityDigest(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};
// The change key of repository content, as the wiki lists it: the SHA-1 of "blob {length}\0"
// and the bytes, in 40 lower-case hexadecimal digits. Fails only when libcrypto cannot be loaded.
Result<std::string> git_blob_hash(std::string_view content);

// The same over a file, read in 1 MiB pieces. Failures carry the context "reading {path}".
Result<std::string> git_blob_hash_file(const std::filesystem::path& path);

// The plain SHA-1 of a regular file's content, in 40 lower-case hexadecimal digits, read in 1 MiB
// pieces. A link is not followed: it, and anything else but a regular file, is an error.
// Failures carry the context "reading {path}".
Result<std::string> sha1_file_hex(const std::filesystem::path& path);

}  // namespace zw
