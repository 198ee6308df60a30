#pragma once
// Package tarballs (gzip-compressed tar): the safety check run before anything is unpacked,
// and the unpacking itself. Both read the archive with libarchive; nothing is written through a
// link, and no member may land or point outside the target folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.h"

namespace zw {

// Bounds checked before anything is unpacked.
inline constexpr std::uint64_t kMaxTarballMembers = 200000;
inline constexpr std::uint64_t kMaxTarballUnpackedBytes = std::uint64_t{8} << 30;  // 8 GiB
// A member name or link target deeper or longer than this is refused: no package needs it, and
// the system's own path limit is 4,096 bytes.
inline constexpr std::size_t kMaxTarballPathDepth = 256;
inline constexpr std::size_t kMaxTarballPathBytes = 4096;

// A member name or link target is unsafe when it is not empty and holds a NUL byte, begins
// with "/" or "~", or has a ".." segment when split at "/" (a backslash is an ordinary byte).
bool is_unsafe_tar_name(std::string_view name);

// Reads every header of the tarball at `path` to the end of its gzip stream (member data is
// skipped): a stream that cannot be read to its end is "cannot inspect tarball {path}"; unsafe
// names and links (the first five, names before links) and the bounds above (members, unpacked
// size, path depth and length) are refused.
Result<void> check_tarball_safety(const std::filesystem::path& path);

// The same check over a tarball held in memory; `shown_path` names it in messages.
Result<void> check_tarball_bytes(std::string_view bytes, std::string_view shown_path);

// The safety check, or the unpacking, run on a thread of its own over bytes handed to it as they
// arrive (a download), so that its verdict is ready soon after the last byte. The verdict is the
// one check_tarball_safety, or extract_tarball, gives for a file holding exactly the bytes fed
// and named `shown_path`.
class TarballStream {
 public:
  // Nothing when no thread could be started (the caller works on the file afterwards instead).
  static std::unique_ptr<TarballStream> check(std::string shown_path);
  // Unpacks into the existing folder `target_folder`, as extract_tarball does.
  static std::unique_ptr<TarballStream> unpack(std::string shown_path, const std::filesystem::path& target_folder);
  // Stops the work unheard when finish() was not called; what was unpacked so far stays.
  ~TarballStream();
  TarballStream(const TarballStream&) = delete;
  TarballStream& operator=(const TarballStream&) = delete;

  // Hands the next bytes over (waits while much is still unread; drops them once the work has
  // reached its verdict).
  void feed(std::string_view bytes);
  // The bytes are complete: waits for the verdict. Called once.
  Result<void> finish();

  struct State;

 private:
  explicit TarballStream(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// The bytes of the member `name` (a leading "./" of the member's own name aside) of the gzip
// tarball at `path`, at most `max_bytes`; nothing when the file is no such tarball, holds no such
// member or holds a larger one.
std::optional<std::string> tarball_member(const std::filesystem::path& path, std::string_view name,
                                          std::size_t max_bytes);

// Unpacks the tarball into the existing folder `target_folder`, judging every member again.
// Regular files, folders and symbolic links are created with the member's bits & 0777 & ~umask
// and its mtime; a hard link to an earlier regular member is a copy of it; other types are
// skipped. Every creation is relative to the target folder and never follows a link. A failure
// names the member; what was unpacked so far stays for the caller to remove.
Result<void> extract_tarball(const std::filesystem::path& path, const std::filesystem::path& target_folder);

}  // namespace zw
