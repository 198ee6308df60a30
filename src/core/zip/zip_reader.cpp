/*
 * Reads zip archives from a file or from memory and unpacks them below a target folder. Extraction
 * finds the end record near the tail, turns the central directory it points to into entries,
 * weighs their declared sizes against a limit, and then streams the entries one at a time through
 * a size and CRC check into files. Sizes and offsets are taken from the central directory and
 * checked against the source's length before data is read; the local header supplies just a
 * signature and the place where the data starts. The two completeness tests stand apart and look
 * for signatures without parsing anything.
 */
#include "core/zip/zip_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/atomic_write.h"
#include "platform/fd.h"
#include "platform/tree_write.h"
#include "support/numbers.h"
#include "support/safe_name.h"

namespace zw::zip {

namespace {

// Signatures are written as u32 reads them, low byte first, so in the file each begins with the
// bytes 'P' and 'K'. The sizes below cover the fixed part of a record; any name, extra field or
// comment comes after it.
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
// The end record's comment length is a 16-bit field, so a record whose comment closes the file
// starts at most 65535 + 22 = 65557 bytes before the end.
constexpr std::uint64_t kEndSearch = 65535 + kEndSize;
constexpr std::size_t kPiece = 64 * 1024;

// Goes through unsigned char because plain char may be signed: a byte 0xFF would widen to -1 and
// set all the higher bits. Building the value byte by byte also makes it independent of alignment
// and of the host's byte order.
std::uint16_t u16(const char* p) {
  auto b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}
std::uint32_t u32(const char* p) {
  auto b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}
std::uint64_t u64(const char* p) { return static_cast<std::uint64_t>(u32(p)) | (static_cast<std::uint64_t>(u32(p + 4)) << 32); }

// `offset` + `n` within `size`, without overflow.
bool fits(std::uint64_t offset, std::uint64_t n, std::uint64_t size) { return offset <= size && n <= size - offset; }

Result<std::string> read_range(const Source& s, std::uint64_t offset, std::uint64_t n, std::string_view what) {
  // Checked before the allocation, so a length taken from the archive cannot ask for more memory
  // than the source is long.
  if (!fits(offset, n, s.size())) return Error::format("{} lies past the end of the file", what);
  std::string out(static_cast<std::size_t>(n), '\0');
  ZW_TRY_VOID(s.read_at(offset, out.data(), out.size()));
  return out;
}

struct EndRecord {
  std::uint64_t entries = 0;
  std::uint64_t cd_size = 0;
  std::uint64_t cd_offset = 0;
};

Result<EndRecord> find_end(const Source& s) {
  const std::uint64_t size = s.size();
  if (size < kEndSize) return Error("the file is too short to be a zip archive");
  const std::uint64_t tail_len = std::min(size, kEndSearch);
  std::string tail = ZW_TRY(read_range(s, size - tail_len, tail_len, "the end record"));
  // Prefer the record whose comment reaches exactly the end; a signature inside a comment
  // otherwise wins only when nothing better stands.
  std::optional<std::size_t> found;
  // Starts at the last place where a whole 22-byte record fits, index 78 in a 100-byte tail, and
  // goes backwards. The fixed fields read at `i` therefore stay inside `tail`.
  for (std::size_t i = tail.size() - kEndSize + 1; i-- > 0;) {
    if (u32(tail.data() + i) != kEndSig) continue;
    const std::size_t comment = u16(tail.data() + i + 20);
    if (i + kEndSize + comment == tail.size()) {
      found = i;
      break;
    }
    // Keeps the fallback nearest the end of the file, for an archive with further bytes after its
    // comment.
    if (!found && i + kEndSize + comment <= tail.size()) found = i;
  }
  if (!found) return Error("no end of central directory record");
  const char* e = tail.data() + *found;
  const std::uint64_t end_offset = size - tail_len + *found;
  EndRecord r{u16(e + 10), u32(e + 12), u32(e + 16)};
  // Both volume numbers must be 0, and the entry count of this volume must equal the total.
  if (u16(e + 4) != 0 || u16(e + 6) != 0 || u16(e + 8) != u16(e + 10))
    return Error("multi-volume archives are not supported");
  // A field at its maximum says that the real value stands in the ZIP64 record. The locator is
  // looked for in either case, and when it is there its record replaces all three values.
  const bool wants64 = r.entries == 0xFFFF || r.cd_size == 0xFFFFFFFFu || r.cd_offset == 0xFFFFFFFFu;
  // The locator stands directly before the end record; this test keeps the subtraction from
  // wrapping when there is no room for one.
  if (end_offset >= kZip64LocatorSize) {
    std::string loc = ZW_TRY(read_range(s, end_offset - kZip64LocatorSize, kZip64LocatorSize, "the ZIP64 locator"));
    if (u32(loc.data()) == kZip64LocatorSig) {
      const std::uint64_t at = u64(loc.data() + 8);
      std::string rec = ZW_TRY(read_range(s, at, kZip64EndSize, "the ZIP64 end record"));
      if (u32(rec.data()) != kZip64EndSig) return Error("bad ZIP64 end record signature");
      r.entries = u64(rec.data() + 32);
      r.cd_size = u64(rec.data() + 40);
      r.cd_offset = u64(rec.data() + 48);
      if (u64(rec.data() + 24) != r.entries) return Error("multi-volume archives are not supported");
    } else if (wants64) {
      return Error("missing ZIP64 end record");
    }
  } else if (wants64) {
    return Error("missing ZIP64 end record");
  }
  if (!fits(r.cd_offset, r.cd_size, size)) return Error("the central directory lies past the end of the file");
  // An entry takes at least 46 bytes, so a directory of 4600 bytes holds at most 100. This also
  // bounds the memory read_central_directory reserves from the count.
  if (r.entries > r.cd_size / kCentralSize) return Error("the entry count does not fit the central directory");
  return r;
}

// Fills the fields a ZIP64 extra block replaces, in their fixed order.
Result<void> apply_zip64_extra(std::string_view extra, Entry& e, bool size64, bool csize64, bool offset64) {
  std::size_t i = 0;
  while (i + 4 <= extra.size()) {
    const std::uint16_t id = u16(extra.data() + i);
    const std::size_t len = u16(extra.data() + i + 2);
    // A block that claims more than is left ends the walk, which is an error only if a ZIP64 value
    // is still wanted.
    if (len > extra.size() - i - 4) break;
    if (id == 0x0001) {
      std::string_view body = extra.substr(i + 4, len);
      std::size_t at = 0;
      // The block holds just the values whose 32-bit fields were at their maximum, so the flags
      // decide what each 8 bytes mean: with only `offset64` set, the first 8 are the offset.
      auto take = [&](std::uint64_t& field) -> bool {
        if (at + 8 > body.size()) return false;
        field = u64(body.data() + at);
        at += 8;
        return true;
      };
      if ((size64 && !take(e.size)) || (csize64 && !take(e.compressed_size)) ||
          (offset64 && !take(e.local_offset)))
        return Error("short ZIP64 extra field");
      return {};
    }
    i += 4 + len;
  }
  if (size64 || csize64 || offset64) return Error("missing ZIP64 extra field");
  return {};
}

class Crc {
 public:
  void add(std::string_view b) {
    // Narrowing the length to uInt loses nothing, as stream_entry passes pieces of at most kPiece
    // bytes.
    value_ = ::crc32(value_, reinterpret_cast<const Bytef*>(b.data()), static_cast<uInt>(b.size()));
  }
  std::uint32_t value() const { return static_cast<std::uint32_t>(value_); }

 private:
  uLong value_ = ::crc32(0L, Z_NULL, 0);
};

struct Inflater {
  z_stream z{};
  bool ready = false;
  // Negative window bits select raw deflate: the data in a zip has no zlib header or trailing
  // checksum, so the CRC is kept separately.
  Inflater() { ready = ::inflateInit2(&z, -MAX_WBITS) == Z_OK; }
  ~Inflater() {
    if (ready) ::inflateEnd(&z);
  }
};

// Both values are known only after the last piece, so by the time this fails the sink has already
// received the data.
Result<void> check_end(const Entry& e, std::uint64_t written, std::uint32_t crc) {
  if (written != e.size) return Error::format("size mismatch: {} bytes instead of {}", written, e.size);
  if (crc != e.crc32) return Error("CRC-32 mismatch");
  return {};
}

}  // namespace

Result<void> MemorySource::read_at(std::uint64_t offset, char* out, std::size_t n) const {
  if (!fits(offset, n, bytes_.size())) return Error("read past the end of the archive");
  std::memcpy(out, bytes_.data() + offset, n);
  return {};
}

// Leaves -1 in the source object, so that the descriptor is closed once.
FileSource::FileSource(FileSource&& o) noexcept : fd_(std::exchange(o.fd_, -1)), size_(o.size_) {}
FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
}

Result<FileSource> FileSource::open(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from waiting on a named pipe that has no writer; the type check
  // below then refuses the pipe.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Error::from_errno(errno, platform::path_text(path));
  // `f` owns the descriptor from here on, so the early returns below close it.
  FileSource f(fd, 0);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Error::from_errno(errno, platform::path_text(path));
  if (!S_ISREG(st.st_mode)) return Error::format("{}: not a regular file", platform::path_text(path));
  f.size_ = static_cast<std::uint64_t>(st.st_size);
  return f;
}

Result<void> FileSource::read_at(std::uint64_t offset, char* out, std::size_t n) const {
  std::size_t done = 0;
  while (done < n) {
    // pread may deliver less than asked, hence the loop. It does not move the file position, so
    // reads at different offsets do not depend on their order.
    ssize_t got = ::pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno(errno);
    }
    // Reached when the range runs past the end, for instance if the file shrank after open()
    // recorded its size.
    if (got == 0) return Error("unexpected end of file");
    done += static_cast<std::size_t>(got);
  }
  return {};
}

Result<std::vector<Entry>> read_central_directory(const Source& source) {
  const EndRecord end = ZW_TRY(find_end(source));
  // The directory itself is bounded by the file's length (checked above).
  const std::string cd = ZW_TRY(read_range(source, end.cd_offset, end.cd_size, "the central directory"));
  std::vector<Entry> entries;
  entries.reserve(static_cast<std::size_t>(end.entries));
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < end.entries; ++i) {
    // `at` moves only over bytes that both length checks have found present, so it stays within
    // cd.size() and the subtraction cannot wrap.
    if (cd.size() - at < kCentralSize) return Error::format("central directory entry {} is cut short", i);
    const char* p = cd.data() + at;
    if (u32(p) != kCentralSig) return Error::format("central directory entry {} has a bad signature", i);
    Entry e;
    e.flags = u16(p + 8);
    e.method = u16(p + 10);
    e.crc32 = u32(p + 16);
    e.compressed_size = u32(p + 20);
    e.size = u32(p + 24);
    const std::size_t name_len = u16(p + 28), extra_len = u16(p + 30), comment_len = u16(p + 32);
    e.local_offset = u32(p + 42);
    const std::size_t var = name_len + extra_len + comment_len;
    if (cd.size() - at - kCentralSize < var) return Error::format("central directory entry {} is cut short", i);
    e.name.assign(p + kCentralSize, name_len);
    std::string_view extra(p + kCentralSize + name_len, extra_len);
    ZW_TRY_VOID(apply_zip64_extra(extra, e, e.size == 0xFFFFFFFFu, e.compressed_size == 0xFFFFFFFFu,
                                  e.local_offset == 0xFFFFFFFFu)
                    .context("central directory entry {}", i));
    if (!fits(e.local_offset, e.compressed_size, source.size()))
      return Error::format("central directory entry {} points past the end of the file", i);
    entries.push_back(std::move(e));
    at += kCentralSize + var;
  }
  // Entries that share their data would make the work grow with the square of the file's length
  // (each may inflate a thousandfold): every entry's header and data must end before the next
  // entry begins, and before the central directory.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  spans.reserve(entries.size());
  for (const Entry& e : entries) spans.emplace_back(e.local_offset, e.local_offset + kLocalSize + e.compressed_size);
  std::sort(spans.begin(), spans.end());
  // With entries at 0 and 120, the first may have 90 compressed bytes, as 0 + 30 + 90 = 120, but
  // not 91. Two entries at the same offset fail even when empty, because a span is at least 30
  // bytes long.
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const std::uint64_t limit = i + 1 < spans.size() ? spans[i + 1].first : end.cd_offset;
    if (spans[i].second > limit) return Error("entries overlap");
  }
  return entries;
}

// Hands the uncompressed bytes to `sink` in pieces of at most 64 KiB, so memory use does not grow
// with the entry. Size and CRC are settled at the end, so whatever the sink took is provisional
// until this returns success. An error from the sink stops the stream.
Result<void> stream_entry(const Source& source, const Entry& e,
                          const std::function<Result<void>(std::string_view)>& sink, bool* open_failed) {
  // Marks a failure to open the entry, as opposed to one in its data; extract_zip_source words its
  // message accordingly.
  auto opening = [&](Error err) -> Error {
    if (open_failed) *open_failed = true;
    return err;
  };
  if (open_failed) *open_failed = false;
  if (e.flags & 0x0041) return opening(Error("encrypted entries are not supported"));
  if (e.method != 0 && e.method != 8) return opening(Error::format("unsupported compression method {}", e.method));
  auto local = read_range(source, e.local_offset, kLocalSize, "the local header");
  if (!local) return opening(std::move(local).error());
  if (u32(local->data()) != kLocalSig) return opening(Error("bad local header signature"));
  // The name and extra lengths come from the local header because its extra field may differ in
  // length from the central one, and the wrong length would shift the start of the data.
  const std::uint64_t data_at = e.local_offset + kLocalSize + u16(local->data() + 26) + u16(local->data() + 28);
  if (!fits(data_at, e.compressed_size, source.size())) return opening(Error("the entry's data lies past the end of the file"));

  std::unique_ptr<char[]> in(new char[kPiece]);
  Crc crc;
  std::uint64_t written = 0;
  std::uint64_t left = e.compressed_size;
  std::uint64_t pos = data_at;
  if (e.method == 0) {
    // Stored bytes are copied as they are, so unequal sizes can be refused before the sink gets
    // anything.
    if (e.compressed_size != e.size)
      return Error::format("size mismatch: {} stored bytes for {} declared", e.compressed_size, e.size);
    while (left > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPiece));
      ZW_TRY_VOID(source.read_at(pos, in.get(), n));
      std::string_view piece(in.get(), n);
      crc.add(piece);
      ZW_TRY_VOID(sink(piece));
      pos += n;
      left -= n;
      written += n;
    }
    return check_end(e, written, crc.value());
  }

  Inflater inf;
  if (!inf.ready) return opening(Error("zlib could not be started"));
  std::unique_ptr<char[]> out(new char[kPiece]);
  bool finished = false;
  while (!finished) {
    // Input is refilled only once zlib has used up the last piece, since the same buffer is
    // overwritten. No input left before the end marker means that the data is truncated.
    if (inf.z.avail_in == 0) {
      if (left == 0) return Error("the deflated data ends early");
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPiece));
      ZW_TRY_VOID(source.read_at(pos, in.get(), n));
      pos += n;
      left -= n;
      inf.z.next_in = reinterpret_cast<Bytef*>(in.get());
      inf.z.avail_in = static_cast<uInt>(n);
    }
    // Never inflate past the declared size: one byte of room beyond it tells a lying entry.
    const std::uint64_t room = std::min<std::uint64_t>(kPiece, e.size - written + 1);
    // `written` stays at or below e.size, so the room is not computed from a negative difference.
    // With 10 bytes declared and 10 written it is 1: a matching stream leaves it unused and
    // reaches its end marker, a longer one fills it and is refused below.
    inf.z.next_out = reinterpret_cast<Bytef*>(out.get());
    inf.z.avail_out = static_cast<uInt>(room);
    const int rc = ::inflate(&inf.z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
      return Error::format("corrupt deflated data ({})", inf.z.msg ? inf.z.msg : "zlib error");
    const std::size_t produced = static_cast<std::size_t>(room - inf.z.avail_out);
    if (produced > e.size - written) return Error::format("the entry inflates past its declared {} bytes", e.size);
    if (produced > 0) {
      std::string_view piece(out.get(), produced);
      crc.add(piece);
      ZW_TRY_VOID(sink(piece));
      written += produced;
    }
    // Z_BUF_ERROR means zlib could make no progress, which is normal when its input is used up:
    // the next turn refills it. With input and output room both at hand it would repeat forever,
    // so it is an error.
    if (rc == Z_STREAM_END) finished = true;
    else if (rc == Z_BUF_ERROR && inf.z.avail_in != 0 && produced == 0)
      return Error("corrupt deflated data");
  }
  return check_end(e, written, crc.value());
}

// Turns a stored name into a relative path with forward slashes, or nothing when a ".." climbs
// above the start. Either slash separates, and empty or "." components drop out, so "/a//b/../c"
// becomes "a/c". An empty result stands for the target folder itself.
std::optional<std::string> enclosed_name(std::string_view stored) {
  // A name no listing could carry (a control character, a double quote, bytes that are not
  // UTF-8) would not come back the same through push and pull: it is refused like one that
  // escapes.
  if (!is_round_trip_name(stored)) return std::nullopt;
  std::vector<std::string_view> parts;
  bool first = true;
  std::size_t i = 0;
  while (i <= stored.size()) {
    std::size_t j = stored.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = stored.size();
    std::string_view c = stored.substr(i, j - i);
    const bool leading = first;
    first = false;
    i = j + 1;
    if (c.empty() || c == ".") continue;
    // A drive prefix ("C:") only counts as the first component.
    if (leading && c.size() == 2 && c[1] == ':' &&
        ((c[0] >= 'A' && c[0] <= 'Z') || (c[0] >= 'a' && c[0] <= 'z')))
      continue;
    if (c == "..") {
      // Judged at each step and not on the final path: "a/../../a/b" is refused at its second
      // "..".
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(c);
  }
  std::string out;
  for (auto p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

// A quick test, not a validation: offsets and entries are not looked at, so reading the archive
// may still fail. An empty archive passes with its 22-byte end record alone, because that begins
// with 'P' and 'K' too.
bool is_complete_zip(const std::filesystem::path& path) {
  auto src = FileSource::open(path);
  if (!src) return false;
  const std::uint64_t size = src->size();
  if (size < kEndSize) return false;
  char head[2];
  if (!src->read_at(0, head, 2) || head[0] != 'P' || head[1] != 'K') return false;
  // This window is wider than the 65557 bytes that find_end searches, so a record find_end can
  // find lies inside it.
  const std::uint64_t start = size > 67584 ? size - 67584 : 0;
  std::string tail(static_cast<std::size_t>(size - start), '\0');
  if (!src->read_at(start, tail.data(), tail.size())) return false;
  for (std::size_t i = 0; i + 4 <= tail.size(); ++i)
    if (u32(tail.data() + i) == kEndSig) return true;
  return false;
}

// The same test as is_complete_zip, for bytes in memory. The start, the window and the scan must
// stay alike for both to give one answer.
bool is_complete_zip_bytes(std::string_view bytes) {
  if (bytes.size() < kEndSize || bytes[0] != 'P' || bytes[1] != 'K') return false;
  const std::string_view tail = bytes.substr(bytes.size() > 67584 ? bytes.size() - 67584 : 0);
  for (std::size_t i = 0; i + 4 <= tail.size(); ++i)
    if (u32(tail.data() + i) == kEndSig) return true;
  return false;
}

namespace {

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  // Dividing finds the overflow without causing it, and a zero `a` is kept out of the division. A
  // wrapped product could turn a very large allowance into a tiny one.
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}

}  // namespace

std::uint64_t ExtractLimit::bytes_for(std::uint64_t archive_bytes) const {
  // The floor serves small archives: with a floor of 1000000 and a ratio of 100, an archive of
  // 5000 bytes is allowed 1000000 and one of 20000 bytes is allowed 2000000.
  return std::max(floor_bytes, saturating_mul(ratio, archive_bytes));
}

Result<std::uint64_t> extract_zip_source(const Source& source, const std::filesystem::path& target,
                                         const ExtractOptions& options) {
  auto entries = read_central_directory(source);
  if (!entries) return Error::format("read archive: {}", entries.error().text());
  // Every entry is held to its declared size while it streams, so the declared total bounds what
  // the extraction can write: judged before anything is written.
  std::uint64_t declared = 0;
  // The sum stops at UINT64_MAX, since a wrapped total could look small enough to pass the limit.
  for (const Entry& e : *entries)
    if (!e.is_folder()) declared = e.size > UINT64_MAX - declared ? UINT64_MAX : declared + e.size;
  const std::uint64_t allowed = options.limit.bytes_for(source.size());
  if (declared > allowed)
    return Error::format("its files would take {} when extracted, more than the {} allowed for an "
                         "archive of {}; nothing was extracted",
                         numbers::format_byte_size(declared), numbers::format_byte_size(allowed),
                         numbers::format_byte_size(source.size()));
  if (auto made = platform::create_folders(target); !made)
    return Error::format("create {}: {}", platform::path_text(target), made.error().text());
  // Every folder on the way is opened without following links: a link that stands in the target
  // (the user's or anyone's) is refused, never written through.
  auto tree = platform::Tree::open(target);
  if (!tree) return Error::format("create {}: {}", platform::path_text(target), tree.error().text());
  // Done before the loop, while this extraction has not yet begun a file of its own.
  tree->sweep_orphans(options.sweep_suffixes);
  std::uint64_t files = 0;
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const Entry& e = (*entries)[i];
    auto rel = enclosed_name(e.name);
    // A file must name something below the target, not the target itself.
    if (!rel || (rel->empty() && !e.is_folder()))
      return Error::format("entry {} escapes the target dir: {}", i, e.name);
    const std::filesystem::path out = rel->empty() ? target : target / *rel;
    if (e.is_folder()) {
      if (auto made = tree->folder(*rel, true); !made) return Error::format("mkdir {}", made.error().text());
      continue;
    }
    const std::size_t slash = rel->rfind('/');
    // Parents are asked for with each file because an archive need not list its folders, or may
    // list them later. A name without a slash passes an empty path, the target itself.
    if (auto made = tree->folder(slash == std::string::npos ? std::string_view() : std::string_view(*rel).substr(0, slash), true);
        !made)
      return Error::format("mkdir {}", made.error().text());
    // commit comes only after stream_entry has confirmed size and CRC, so a damaged entry returns
    // before its file is committed.
    auto file = tree->begin_file(*rel, kExtractSuffix);
    if (!file) return Error::format("write {}", file.error().text());
    bool open_failed = false;
    auto streamed = stream_entry(
        source, e, [&](std::string_view piece) { return file->write(piece); }, &open_failed);
    if (!streamed) {
      if (open_failed) return Error::format("entry {}: {}", i, streamed.error().text());
      return Error::format("extract {}: {}", platform::path_text(out), streamed.error().text());
    }
    if (auto c = file->commit(false); !c) return Error::format("write {}", c.error().text());
    // Folders are not counted. An error in a later turn returns no count, and this loop does not
    // take back files already committed.
    ++files;
  }
  return files;
}

Result<std::uint64_t> extract_zip_archive(const std::filesystem::path& zip, const std::filesystem::path& target,
                                          const ExtractOptions& options) {
  auto src = FileSource::open(zip);
  if (!src) return Error::format("open archive: {}", src.error().text());
  return extract_zip_source(*src, target, options);
}

Result<std::uint64_t> extract_zip_bytes(std::string_view bytes, const std::filesystem::path& target,
                                        const ExtractOptions& options) {
  // The temporary source lives until the call returns, which is as long as it is needed.
  return extract_zip_source(MemorySource(bytes), target, options);
}

}  // namespace zw::zip
