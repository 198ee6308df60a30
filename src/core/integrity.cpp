#include "core/integrity.h"

#include "core/blob_digest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>
#include <memory>
#include <vector>

#include <fmt/core.h>

#include "platform/fd.h"
#include "platform/ssl.h"

namespace zw {

namespace {

constexpr std::size_t kFileChunk = std::size_t{1} << 20;

std::string hex_text(const unsigned char* digest, unsigned int length) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0F]);
  }
  return out;
}

std::string integrity_text(const unsigned char* digest, unsigned int length) {
  return std::string(kIntegrityPrefix) + hex_text(digest, length);
}

// The two digests the program computes: SHA-256 (integrity strings) and SHA-1 (the
// repository change keys, in plain hexadecimal).
struct Sha256Kind {
  static constexpr const char* kName = "SHA-256";
  static constexpr unsigned kLength = 32;
  static const EVP_MD* md(const ssl::Table* t) { return t->EVP_sha256(); }
  static std::string text(const unsigned char* d, unsigned int n) { return integrity_text(d, n); }
};
struct Sha1Kind {
  static constexpr const char* kName = "SHA-1";
  static constexpr unsigned kLength = 20;
  static const EVP_MD* md(const ssl::Table* t) { return t->EVP_sha1(); }
  static std::string text(const unsigned char* d, unsigned int n) { return hex_text(d, n); }
};

// One running digest over libcrypto's EVP interface.
template <class Kind>
class Digest {
 public:
  Digest() = default;
  static Result<Digest> start() {
    const ssl::Table* t = ZW_TRY(ssl::table());
    Digest s(t);
    if (!s.ctx_ || t->EVP_DigestInit_ex(s.ctx_.get(), Kind::md(t), nullptr) != 1)
      return Error(fmt::format("{} could not be started (libcrypto)", Kind::kName));
    return s;
  }
  Result<void> update(const void* data, std::size_t size) {
    if (size != 0 && t_->EVP_DigestUpdate(ctx_.get(), data, size) != 1)
      return Error(fmt::format("{} update failed (libcrypto)", Kind::kName));
    return ok();
  }
  Result<std::string> finish() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (t_->EVP_DigestFinal_ex(ctx_.get(), digest.data(), &length) != 1 || length != Kind::kLength)
      return Error(fmt::format("{} could not be finished (libcrypto)", Kind::kName));
    return Kind::text(digest.data(), length);
  }

 private:
  struct Free {
    const ssl::Table* t;
    void operator()(EVP_MD_CTX* c) const { t->EVP_MD_CTX_free(c); }
  };
  explicit Digest(const ssl::Table* t) : t_(t), ctx_(t->EVP_MD_CTX_new(), Free{t}) {}

  const ssl::Table* t_ = nullptr;
  std::unique_ptr<EVP_MD_CTX, Free> ctx_{nullptr, Free{nullptr}};
};

using Sha256 = Digest<Sha256Kind>;
using Sha1 = Digest<Sha1Kind>;

Result<Sha1> start_blob(std::uint64_t length) {
  Sha1 sha = ZW_TRY(Sha1::start());
  const std::string header = "blob " + std::to_string(length);
  ZW_TRY_VOID(sha.update(header.data(), header.size() + 1));  // with the NUL after it
  return sha;
}

Error read_failure(Error error, const std::filesystem::path& path) {
  return Result<std::string>(std::move(error)).context("reading {}", platform::path_text(path)).error();
}

// A regular file opened for reading: O_NONBLOCK so that a FIFO put in its place cannot hang the
// open; `extra_flags` adds O_NOFOLLOW where a link must not be followed.
Result<platform::UniqueFd> open_regular_for_digest(const std::filesystem::path& path, int extra_flags,
                                                   struct stat& st) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | extra_flags));
  if (!fd) return read_failure(Error::from_errno(errno), path);
  if (::fstat(fd.get(), &st) != 0) return read_failure(Error::from_errno(errno), path);
  if (!S_ISREG(st.st_mode)) return read_failure(Error("not a regular file"), path);
  return fd;
}

// Feeds `fd` to `sha` in chunks up to its end, or until more than `limit` bytes have come (those
// are not fed); gives the number of bytes read.
template <class Kind>
Result<std::uint64_t> feed_file(Digest<Kind>& sha, int fd, const std::filesystem::path& path,
                                std::uint64_t limit = std::numeric_limits<std::uint64_t>::max()) {
  // Room for a small file and the one byte that tells it grew; left unfilled, since clearing a
  // whole chunk for every small file of a large tree costs more than reading it.
  const std::size_t room = limit < kFileChunk ? static_cast<std::size_t>(limit) + 1 : kFileChunk;
  const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(room);
  std::uint64_t seen = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.get(), room);
    if (n < 0) {
      if (errno == EINTR) continue;
      return read_failure(Error::from_errno(errno), path);
    }
    if (n == 0) break;
    seen += static_cast<std::uint64_t>(n);
    if (seen > limit) break;
    ZW_TRY_VOID(sha.update(buffer.get(), static_cast<std::size_t>(n)));
  }
  return seen;
}

}  // namespace

Result<std::string> git_blob_hash(std::string_view content) {
  Sha1 sha = ZW_TRY(start_blob(content.size()));
  ZW_TRY_VOID(sha.update(content.data(), content.size()));
  return sha.finish();
}

Result<std::string> git_blob_hash_file(const std::filesystem::path& path) {
  struct stat st {};
  platform::UniqueFd fd = ZW_TRY(open_regular_for_digest(path, 0, st));
  // The header names the length, so the file is read against the length fstat gave: a file
  // that changes meanwhile is an error, not a wrong key.
  const std::uint64_t length = static_cast<std::uint64_t>(st.st_size);
  Sha1 sha = ZW_TRY(start_blob(length));
  const std::uint64_t seen = ZW_TRY(feed_file(sha, fd.get(), path, length));
  if (seen != length) return read_failure(Error("the file changed while it was read"), path);
  return sha.finish();
}

Result<std::string> sha1_file_hex(const std::filesystem::path& path) {
  struct stat st {};
  platform::UniqueFd fd = ZW_TRY(open_regular_for_digest(path, O_NOFOLLOW, st));
  Sha1 sha = ZW_TRY(Sha1::start());
  ZW_TRY_VOID(feed_file(sha, fd.get(), path));
  return sha.finish();
}

Result<std::string> sha256_hex(std::string_view bytes) {
  Sha256 sha = ZW_TRY(Sha256::start());
  ZW_TRY_VOID(sha.update(bytes.data(), bytes.size()));
  return sha.finish();
}

Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
  Sha256 sha = ZW_TRY(Sha256::start());
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return read_failure(Error::from_errno(errno), path);
  (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  ZW_TRY_VOID(feed_file(sha, fd.get(), path));
  return sha.finish();
}

struct IntegrityDigest::State {
  Sha256 sha;
};

IntegrityDigest::IntegrityDigest(std::unique_ptr<State> state) : state_(std::move(state)) {}
IntegrityDigest::~IntegrityDigest() = default;
IntegrityDigest::IntegrityDigest(IntegrityDigest&&) noexcept = default;
IntegrityDigest& IntegrityDigest::operator=(IntegrityDigest&&) noexcept = default;

Result<IntegrityDigest> IntegrityDigest::start() {
  Sha256 sha = ZW_TRY(Sha256::start());
  return IntegrityDigest(std::make_unique<State>(State{std::move(sha)}));
}

Result<void> IntegrityDigest::update(std::string_view bytes) { return state_->sha.update(bytes.data(), bytes.size()); }

Result<std::string> IntegrityDigest::finish() { return state_->sha.finish(); }

struct GitBlobDigest::State {
  Sha1 sha;
};

GitBlobDigest::GitBlobDigest(std::unique_ptr<State> state) : state_(std::move(state)) {}
GitBlobDigest::~GitBlobDigest() = default;
GitBlobDigest::GitBlobDigest(GitBlobDigest&&) noexcept = default;
GitBlobDigest& GitBlobDigest::operator=(GitBlobDigest&&) noexcept = default;

Result<GitBlobDigest> GitBlobDigest::start(std::uint64_t length) {
  Sha1 sha = ZW_TRY(start_blob(length));
  return GitBlobDigest(std::make_unique<State>(State{std::move(sha)}));
}

Result<void> GitBlobDigest::update(std::string_view bytes) { return state_->sha.update(bytes.data(), bytes.size()); }

Result<std::string> GitBlobDigest::finish() { return state_->sha.finish(); }

}  // namespace zw
