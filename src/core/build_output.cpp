/*
 * Measures a build output as a SHA-256 digest and a byte count. A single file goes straight from
 * its descriptor into the digest; a folder is walked and sorted first, then every member passes
 * through the gzip stream as header, content and zero padding, and the compressed output feeds the
 * digest. The size taken from the open descriptor decides the header, the bytes read and the
 * padding, so these three agree. The gzip stream has to be finished before the digest is.
 */
#include "core/build_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "core/gzip_stream.h"
#include "core/integrity.h"
#include "platform/fd.h"
#include "support/utf8.h"

namespace zw {

namespace {

constexpr std::size_t kReadChunk = std::size_t{1} << 20;
// The 12-byte size field holds 11 octal digits of 3 bits each, so 2^33 - 1 is the largest size
// that fits as text.
constexpr std::uint64_t kBase256From = std::uint64_t{1} << 33;

// Reads errno when called, so no other system call may come between the failure and this.
Error errno_error() { return Error::from_errno(errno); }

// The digest as the vouch sends it: bare hexadecimal digits.
std::string bare_hex(std::string integrity) { return integrity.substr(kIntegrityPrefix.size()); }

// Counts and hashes everything handed to it.
class CountingDigest {
 public:
  static Result<CountingDigest> start() { return CountingDigest(ZW_TRY(IntegrityDigest::start())); }
  Result<void> add(const void* data, std::size_t size) {
    bytes_ += size;
    return digest_.update(std::string_view(static_cast<const char*>(data), size));
  }
  Result<PackedOutput> finish() { return PackedOutput{bare_hex(ZW_TRY(digest_.finish())), bytes_}; }

 private:
  explicit CountingDigest(IntegrityDigest digest) : digest_(std::move(digest)) {}
  IntegrityDigest digest_;
  std::uint64_t bytes_ = 0;
};

// Fills the field from its last digit backwards, padding with zeros on the left: 1234 in width 8
// becomes "0002322". Bits beyond width - 1 digits are dropped, so the caller must make sure the
// value fits.
void write_octal(unsigned char* field, std::size_t width, std::uint64_t value) {
  // width - 1 digits, then NUL.
  for (std::size_t i = width - 1; i-- > 0;) {
    field[i] = static_cast<unsigned char>('0' + (value & 7));
    value >>= 3;
  }
  field[width - 1] = 0;
}

struct Member {
  std::string name;
  std::filesystem::path path;
};

// The path below the root with "/" separators: root "out" and file "out/lib/a.js" give "lib/a.js".
// The byte after the prefix must be "/", so a sibling such as "out2/a" would not be cut.
std::string archive_name(const std::filesystem::path& root, const std::filesystem::path& file) {
  const std::string& whole = file.native();
  std::string rel = whole;
  const std::string& base = root.native();
  if (whole.size() > base.size() && whole.compare(0, base.size(), base) == 0 && whole[base.size()] == '/')
    rel = whole.substr(base.size() + 1);
  std::string name = utf8::decode_lossy(rel);
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

// Every regular file below `root`, without following links (so no walk can loop). An entry of
// another kind (a pipe would block the build) is refused before anything is read.
Result<std::vector<Member>> collect_members(const std::filesystem::path& root) {
  std::vector<Member> members;
  std::vector<std::filesystem::path> stack{root};
  while (!stack.empty()) {
    const std::filesystem::path folder = std::move(stack.back());
    stack.pop_back();
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return errno_error();
    for (;;) {
      // readdir returns null both at the end and on failure; only an errno cleared beforehand
      // tells the two apart.
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (entry == nullptr) {
        if (errno != 0) return errno_error();
        break;
      }
      const std::string_view leaf = entry->d_name;
      if (leaf == "." || leaf == "..") continue;
      const std::filesystem::path child = folder / std::string(leaf);
      unsigned char type = entry->d_type;
      // Some file systems do not report the type in the entry. lstat looks at the link itself, and
      // DT_FIFO here stands for every other kind, which is refused below.
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::lstat(child.c_str(), &st) != 0) return errno_error();
        type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
      }
      if (type == DT_LNK) continue;
      if (type == DT_DIR) {
        stack.push_back(child);
        continue;
      }
      if (type != DT_REG)
        return Error(fmt::format("build output '{}' is neither a file nor a directory", platform::path_text(child)));
      members.push_back(Member{archive_name(root, child), child});
    }
  }
  // Directory order differs between machines, so the byte order of the archive names decides the
  // member order.
  std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.name < b.name; });
  return members;
}

// Feeds exactly the `size` bytes that the open file had when its header was written.
template <class Sink>
Result<void> stream_file(int fd, std::uint64_t size, const std::filesystem::path& shown, Sink&& sink) {
  // The extra byte leaves room for the growth probe, even for an empty file; a 3-byte file gets a
  // 4-byte buffer.
  std::vector<unsigned char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(kReadChunk, size + 1)));
  std::uint64_t left = size;
  for (;;) {
    const std::size_t want = left > 0 ? static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left))
                                      : std::size_t{1};  // probes that the file did not grow
    const ssize_t n = ::read(fd, buffer.data(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error();
    }
    if (left == 0) {
      if (n == 0) return ok();
      break;
    }
    // The file ended before the promised size, so the header already written no longer matches it.
    if (n == 0) break;
    ZW_TRY_VOID(sink(buffer.data(), static_cast<std::size_t>(n)));
    left -= static_cast<std::uint64_t>(n);
  }
  return Error(fmt::format("build output file '{}' changed while it was packed", platform::path_text(shown)));
}

struct OpenFile {
  platform::UniqueFd fd;
  std::uint64_t size = 0;
};

// Type and size come from the descriptor, not the path, so they describe the very file that is
// read afterwards.
Result<OpenFile> open_regular(const std::filesystem::path& path, int extra_flags) {
  // O_NONBLOCK keeps the open from hanging if the path has become a pipe since it was listed.
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | extra_flags));
  if (!fd) return errno_error();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errno_error();
  if (!S_ISREG(st.st_mode))
    return Error(fmt::format("build output '{}' is neither a file nor a directory", platform::path_text(path)));
  return OpenFile{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

Result<PackedOutput> pack_file(const std::filesystem::path& path) {
  OpenFile file = ZW_TRY(open_regular(path, 0));
  CountingDigest digest = ZW_TRY(CountingDigest::start());
  ZW_TRY_VOID(stream_file(file.fd.get(), file.size, path,
                          [&](const void* data, std::size_t n) { return digest.add(data, n); }));
  return digest.finish();
}

// An empty folder is no error: its archive is just the end marker, compressed.
Result<PackedOutput> pack_folder(const std::filesystem::path& root) {
  const std::vector<Member> members = ZW_TRY(collect_members(root));
  // The fixed header (no name, no time, unknown system), so the bytes do not depend on zlib's
  // gzip wrapper; the digest counts and hashes on the stream's last stage.
  CountingDigest digest = ZW_TRY(CountingDigest::start());
  static constexpr GzipStream::Header kHeader = {0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 0xFF};
  auto gzip_stream = ZW_TRY(GzipStream::start(
      kHeader, [&digest](const unsigned char* data, std::size_t n) { return digest.add(data, n); },
      "packing the build output"));
  GzipStream& gzip = *gzip_stream;
  static constexpr unsigned char kZeros[1024] = {};
  for (const Member& member : members) {
    // Checked before the file is opened, so a name that cannot be stored costs no read.
    (void)ZW_TRY(build_output_tar_header(member.name, 0));
    // O_NOFOLLOW makes the open fail if the member was replaced by a link after the walk.
    OpenFile file = ZW_TRY(open_regular(member.path, O_NOFOLLOW));
    const auto header = ZW_TRY(build_output_tar_header(member.name, file.size));
    ZW_TRY_VOID(gzip.write(header.data(), header.size()));
    ZW_TRY_VOID(stream_file(file.fd.get(), file.size, member.path,
                            [&](const void* data, std::size_t n) { return gzip.write(data, n); }));
    // Tar content fills whole 512-byte blocks: 1300 bytes leave a tail of 276 and need 236 zeros,
    // while 1024 bytes need none.
    if (const std::uint64_t tail = file.size % 512; tail != 0) ZW_TRY_VOID(gzip.write(kZeros, 512 - tail));
  }
  // Two zero blocks mark the end of a tar archive.
  ZW_TRY_VOID(gzip.write(kZeros, sizeof kZeros));
  // The compressor holds data back until it is finished, and the gzip trailer comes last; a digest
  // closed earlier would miss those bytes.
  ZW_TRY_VOID(gzip.finish());
  return digest.finish();
}

}  // namespace

// Fields not set here stay zero. A name of exactly 100 bytes fills its field with no closing NUL,
// which tar allows.
Result<std::array<unsigned char, 512>> build_output_tar_header(std::string_view name, std::uint64_t size) {
  if (name.size() > 100)
    return Result<std::array<unsigned char, 512>>(Error("name longer than 100 bytes")).context("tar path {}", name);
  std::array<unsigned char, 512> h{};
  std::memcpy(h.data(), name.data(), name.size());
  std::memcpy(h.data() + 100, "0000644", 8);
  std::memcpy(h.data() + 108, "0000000", 8);
  std::memcpy(h.data() + 116, "0000000", 8);
  // The high bit of the first byte marks a binary size, and the low eight bytes of the field hold
  // it with the highest byte first: 2^33 puts 2 into h[131] and leaves the others zero.
  if (size >= kBase256From) {
    h[124] = 0x80;
    for (int i = 0; i < 8; ++i) h[128 + i] = static_cast<unsigned char>(size >> (8 * (7 - i)));
  } else {
    write_octal(h.data() + 124, 12, size);
  }
  std::memcpy(h.data() + 136, "00000000000", 12);
  h[156] = '0';
  std::memcpy(h.data() + 257, "ustar ", 6);
  h[263] = ' ';
  h[264] = 0;
  // The checksum is summed with its own field read as spaces, so this comes after all other fields
  // are set. The sum is at most 512 * 255 = 130560, which fits in seven octal digits.
  std::memset(h.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char b : h) sum += b;
  write_octal(h.data() + 148, 8, sum);
  return h;
}

// stat follows links, so a link given as the path itself is accepted, unlike links found inside
// the folder.
Result<PackedOutput> pack_build_output(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return Result<PackedOutput>(errno_error()).context("build output '{}' does not exist", platform::path_text(path));
  if (S_ISDIR(st.st_mode)) return pack_folder(path);
  if (S_ISREG(st.st_mode)) return pack_file(path);
  return Error(fmt::format("build output '{}' is neither a file nor a directory", platform::path_text(path)));
}

}  // namespace zw
