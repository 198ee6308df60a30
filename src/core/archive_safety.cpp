/*
 * Inflates gzip tarballs and walks them with libarchive's tar reader, either to report members and
 * links that would leave the package folder or to write the members below a target folder. Bytes
 * come from a descriptor, from memory or from pieces another thread feeds, and flow through
 * GzipSource into TarReader. Checking and unpacking also hold members to the limits in Bounds.
 * When unpacking, MemberReader judges members on a reading thread, PiecePipe carries batches
 * across, and Unpacker creates the entries relative to open folder descriptors. Folder modes and
 * times are set last, after the archive was read to its end without error.
 */
#include "core/archive_safety.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "platform/archive_lib.h"
#include "platform/fd.h"
#include "support/utf8.h"

namespace zw {

namespace {

// 64 KiB: the size of the compressed input buffer, of the inflated output buffer and of the buffer
// that copies a hard link's target.
constexpr std::size_t kBufferSize = std::size_t{1} << 16;
// Blocking padding after the tar end marker is a few KiB; more is not a tarball.
constexpr std::uint64_t kMaxTrailingBytes = std::uint64_t{1} << 20;

std::string shown(std::string_view bytes) { return utf8::decode_lossy(bytes); }

// The compressed bytes, from a file descriptor or from memory.
using RawRead = std::function<Result<std::size_t>(unsigned char* buf, std::size_t size)>;

// Inflates the gzip stream itself (rather than through libarchive's filter) so that the stream
// is checked to its trailer even though the tar reader stops at the end marker.
class GzipSource {
 public:
  explicit GzipSource(RawRead raw) : raw_(std::move(raw)), in_(kBufferSize), out_(kBufferSize) {
    zs_.zalloc = Z_NULL;
    zs_.zfree = Z_NULL;
    zs_.opaque = Z_NULL;
    // Adding 16 to MAX_WBITS makes zlib expect a gzip header and check the CRC and length in the
    // trailer. If the start fails, ready_ stays false, read() reports it, and the destructor
    // leaves inflateEnd alone.
    ready_ = inflateInit2(&zs_, 16 + MAX_WBITS) == Z_OK;
  }
  ~GzipSource() {
    if (ready_) inflateEnd(&zs_);
  }
  // zs_ points into in_ and out_, and its zlib state is released once by inflateEnd, so two
  // objects must not share it.
  GzipSource(const GzipSource&) = delete;
  GzipSource& operator=(const GzipSource&) = delete;

  // Up to one buffer of decompressed bytes; an empty view at the end of the stream.
  Result<std::string_view> read() {
    if (!ready_) return Error("zlib could not be started");
    while (true) {
      if (finished_) return std::string_view{};
      // New input is fetched after the old is used up, because the fetch overwrites in_, which
      // next_in still points into. Once the source has answered 0 it is not asked again.
      if (zs_.avail_in == 0 && !raw_end_) {
        std::size_t n = ZW_TRY(raw_(in_.data(), in_.size()));
        if (n == 0) {
          raw_end_ = true;
        } else {
          zs_.next_in = in_.data();
          zs_.avail_in = static_cast<uInt>(n);
        }
      }
      // The input may end between gzip members but not inside one. Input of zero bytes has started
      // no member, so here it counts as a stream that ended with no data.
      if (zs_.avail_in == 0 && raw_end_) {
        if (member_started_) return Error("truncated gzip stream");
        finished_ = true;
        return std::string_view{};
      }
      // Each round writes from the start of out_ again, so a view handed out earlier is
      // overwritten by the next read().
      zs_.next_out = out_.data();
      zs_.avail_out = static_cast<uInt>(out_.size());
      int rc = inflate(&zs_, Z_NO_FLUSH);
      member_started_ = true;
      std::size_t produced = out_.size() - zs_.avail_out;
      if (rc == Z_STREAM_END) {
        // Another gzip member may follow, as gzip itself allows.
        inflateReset(&zs_);
        // With no member open, the end of the input is now a clean end. Bytes that do follow must
        // begin with another gzip header, or the next inflate call fails.
        member_started_ = false;
      } else if (rc != Z_OK && !(rc == Z_BUF_ERROR && produced > 0)) {
        // Z_BUF_ERROR together with output means just that this call could get no further, and the
        // output is still good. The same code without output ends the pass as an error.
        return Error(zs_.msg ? fmt::format("not a valid gzip stream ({})", zs_.msg)
                             : std::string("not a valid gzip stream"));
      }
      // A call may consume a header or a trailer and produce nothing. Looping on instead of
      // returning keeps the empty view free to mean the end of the stream.
      if (produced > 0) {
        total_ += produced;
        return std::string_view(reinterpret_cast<const char*>(out_.data()), produced);
      }
    }
  }

  // Counts the inflated bytes handed out so far, including those of the piece last returned;
  // drain() measures from it.
  std::uint64_t total() const { return total_; }

 private:
  RawRead raw_;
  z_stream zs_{};
  bool ready_ = false;
  bool raw_end_ = false;
  bool finished_ = false;
  bool member_started_ = false;
  std::uint64_t total_ = 0;
  std::vector<unsigned char> in_;
  std::vector<unsigned char> out_;
};

// One pass over a tarball's headers through libarchive's tar reader.
class TarReader {
 public:
  // The reader lives on the heap because libarchive keeps its address for read_cb, so it must not
  // move after the open. The tar format alone is enabled and no decompression filter, since
  // source_ already delivers inflated bytes.
  static Result<std::unique_ptr<TarReader>> open(RawRead raw) {
    const archive_lib::Table* t = ZW_TRY(archive_lib::table());
    std::unique_ptr<TarReader> r(new TarReader(t, std::move(raw)));
    r->a_ = t->archive_read_new();
    if (!r->a_) return Error("libarchive could not start a reader");
    if (t->archive_read_support_format_tar(r->a_) != ARCHIVE_OK) return r->failure();
    if (t->archive_read_open(r->a_, r.get(), nullptr, &TarReader::read_cb, nullptr) != ARCHIVE_OK)
      return r->failure();
    return r;
  }
  ~TarReader() {
    // Runs before the members are destroyed, so source_ still exists while libarchive closes its
    // reader.
    if (a_) t_->archive_read_free(a_);
  }
  TarReader(const TarReader&) = delete;
  TarReader& operator=(const TarReader&) = delete;

  const archive_lib::Table& lib() const { return *t_; }
  archive* handle() const { return a_; }

  // The next entry, or nullptr at the end of the archive (after the rest of the gzip stream
  // has been read and checked).
  Result<archive_entry*> next() {
    archive_entry* entry = nullptr;
    int rc = t_->archive_read_next_header(a_, &entry);
    // A warning still comes with a usable entry, so it is passed on like a success. The entry
    // belongs to libarchive and its strings must be copied if they are needed after the next
    // header is read.
    if (rc == ARCHIVE_OK || rc == ARCHIVE_WARN) return entry;
    if (rc != ARCHIVE_EOF) return failure();
    ZW_TRY_VOID(drain());
    return static_cast<archive_entry*>(nullptr);
  }

  Result<void> skip_data() {
    // Stricter than the reading of headers and data: a warning while skipping counts as a failure
    // too.
    if (t_->archive_read_data_skip(a_) != ARCHIVE_OK) return failure();
    return ok();
  }

  // The entry's next piece of data and its offset; false after the last one.
  Result<bool> next_block(std::string_view& bytes, std::int64_t& offset) {
    while (true) {
      const void* buf = nullptr;
      std::size_t size = 0;
      la_int64_t at = 0;
      int rc = t_->archive_read_data_block(a_, &buf, &size, &at);
      if (rc == ARCHIVE_EOF) return false;
      if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return failure();
      if (size == 0) continue;
      // The view points at libarchive's own memory and holds until the next call on the archive,
      // so whoever keeps the data has to copy it.
      bytes = std::string_view(static_cast<const char*>(buf), size);
      offset = at;
      return true;
    }
  }

  // The entry's data in pieces with their offsets (holes of sparse members are skipped).
  Result<void> each_block(const std::function<Result<void>(std::string_view, std::int64_t)>& take) {
    while (true) {
      const void* buf = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      int rc = t_->archive_read_data_block(a_, &buf, &size, &offset);
      if (rc == ARCHIVE_EOF) return ok();
      if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return failure();
      // An error from `take` stops the reading and is returned unchanged, which is how a callback
      // ends the member early.
      if (size > 0) ZW_TRY_VOID(take(std::string_view(static_cast<const char*>(buf), size), offset));
    }
  }

  Error failure() const {
    // A failure of the gzip stream or of the byte source reaches libarchive as a bare -1. Its text
    // was kept in source_error_ and goes first, so the message names the real cause.
    if (!source_error_.empty()) return Error(source_error_);
    const char* msg = a_ ? t_->archive_error_string(a_) : nullptr;
    return Error(msg ? std::string(msg) : std::string("unreadable archive"));
  }

 private:
  TarReader(const archive_lib::Table* t, RawRead raw) : t_(t), source_(std::move(raw)) {}

  static la_ssize_t read_cb(archive*, void* self, const void** buffer) {
    auto* r = static_cast<TarReader*>(self);
    auto got = r->source_.read();
    // Libarchive takes a negative count as failure and 0 as the end of the data, so an empty view
    // from the source needs no case of its own.
    if (!got) {
      r->source_error_ = got.error().text();
      return -1;
    }
    *buffer = got->data();
    return static_cast<la_ssize_t>(got->size());
  }

  // The tar reader stops at the end marker; the gzip stream must still end cleanly.
  Result<void> drain() {
    // Counting starts at what libarchive has already pulled, so padding in the same buffer as the
    // end marker is not counted. From there, 1,048,576 further bytes pass and one more is refused.
    // Reading on to the empty view is what makes zlib check the last trailer.
    const std::uint64_t at_end = source_.total();
    while (true) {
      auto got = source_.read();
      if (!got) return Error(got.error().text());
      if (got->empty()) return ok();
      if (source_.total() - at_end > kMaxTrailingBytes) return Error("data after the end of the archive");
    }
  }

  const archive_lib::Table* t_;
  archive* a_ = nullptr;
  GzipSource source_;
  std::string source_error_;
};

// The returned function holds the descriptor number and does not own it, so the caller keeps the
// file open for as long as the reader is in use.
RawRead fd_reader(int fd) {
  return [fd](unsigned char* buf, std::size_t size) -> Result<std::size_t> {
    while (true) {
      ssize_t n = ::read(fd, buf, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return Error::from_errno(errno);
    }
  };
}

// Keeps a view, not a copy: the bytes must outlive the reader. At the end, size() - pos is 0, so
// the answer is 0, which GzipSource takes as the end of input.
RawRead memory_reader(std::string_view bytes) {
  return [bytes, pos = std::size_t{0}](unsigned char* buf, std::size_t size) mutable -> Result<std::size_t> {
    std::size_t n = std::min(size, bytes.size() - pos);
    std::memcpy(buf, bytes.data() + pos, n);
    pos += n;
    return n;
  };
}

std::string_view entry_text(const char* text) { return text ? std::string_view(text) : std::string_view(); }

// A member name is tested without one leading "./" (and shown as stored).
bool is_unsafe_member_name(std::string_view name) {
  // One "./" is removed so that the first-character test sees the real start: "./~x" is judged as
  // "~x" and refused. Symlink targets do not go through here; they are judged exactly as stored.
  if (name.size() >= 2 && name.starts_with("./")) name.remove_prefix(2);
  return is_unsafe_tar_name(name);
}

bool is_hardlink(const archive_lib::Table& t, archive_entry* entry) { return t.archive_entry_hardlink(entry); }
// A hard link is ruled out first, so an entry never counts as both kinds and its target is read
// from the matching field.
bool is_symlink(const archive_lib::Table& t, archive_entry* entry) {
  return !is_hardlink(t, entry) && t.archive_entry_filetype(entry) == AE_IFLNK;
}

// Counts the components that name something: "a//b/./c" splits into "a", "", "b", "." and "c" and
// gives 3. The loop also runs at pos == size, where a trailing slash leaves an empty part that is
// not counted. The last component counts as well, be it a file or a folder.
std::size_t depth_of(std::string_view name) {
  std::size_t depth = 0;
  std::size_t pos = 0;
  while (pos <= name.size()) {
    std::size_t slash = name.find('/', pos);
    if (slash == std::string_view::npos) slash = name.size();
    const std::string_view part = name.substr(pos, slash - pos);
    if (!part.empty() && part != ".") ++depth;
    pos = slash + 1;
  }
  return depth;
}

// The start of a name too long to show whole.
std::string shown_start(std::string_view name) {
  constexpr std::size_t kShown = 80;
  if (name.size() <= kShown) return shown(name);
  return std::string(utf8::take_chars(shown(name), kShown)) + "...";
}

// Counts members and their declared sizes against the bounds.
class Bounds {
 public:
  explicit Bounds(std::string path) : path_(std::move(path)) {}
  Result<void> add(const archive_lib::Table& t, archive_entry* entry) {
    // Counted before the comparison, so exactly kMaxTarballMembers members are accepted and the
    // next one is refused.
    if (++members_ > kMaxTarballMembers)
      return Error::format("refusing to install tarball {}: more than {} members", path_, kMaxTarballMembers);
    if (t.archive_entry_size_is_set(entry)) {
      la_int64_t size = t.archive_entry_size(entry);
      // The size comes from the header, so an archive over the limit is refused before the data of
      // that member is read. Negative sizes add nothing. Comparing after each addition keeps the
      // sum from growing on past the limit and wrapping.
      if (size > 0) bytes_ += static_cast<std::uint64_t>(size);
      if (bytes_ > kMaxTarballUnpackedBytes)
        return Error::format("refusing to install tarball {}: it unpacks to more than 8 GiB", path_);
    }
    ZW_TRY_VOID(path(entry_text(t.archive_entry_pathname(entry)), "member"));
    // A link target meets the same length and depth limits as a name, because unpacking splits it
    // into components or stores it in a link.
    if (is_hardlink(t, entry)) return path(entry_text(t.archive_entry_hardlink(entry)), "hardlink target");
    if (is_symlink(t, entry)) return path(entry_text(t.archive_entry_symlink(entry)), "symlink target");
    return ok();
  }

 private:
  // Bounded before any folder bookkeeping sees it.
  Result<void> path(std::string_view name, std::string_view what) const {
    if (name.size() > kMaxTarballPathBytes)
      return Error::format("refusing to install tarball {}: {} {} is longer than {} bytes", path_, what,
                           shown_start(name), kMaxTarballPathBytes);
    if (depth_of(name) > kMaxTarballPathDepth)
      return Error::format("refusing to install tarball {}: {} {} is more than {} folders deep", path_, what,
                           shown_start(name), kMaxTarballPathDepth);
    return ok();
  }

  std::string path_;
  std::uint64_t members_ = 0;
  std::uint64_t bytes_ = 0;
};


// Reads the whole archive before it judges, so one message can name several problems. A read error
// or an exceeded bound returns at once and takes precedence over problems gathered so far. The
// loop ends after next() has drained the gzip stream, so success also means that the stream ended
// properly.
Result<void> check_with(RawRead raw, const std::string& path) {
  auto opened = TarReader::open(std::move(raw));
  if (!opened) return std::move(opened.error()).push_context(fmt::format("cannot inspect tarball {}", path));
  TarReader& reader = **opened;
  const auto& t = reader.lib();
  Bounds bounds(path);
  std::vector<std::string> name_problems;
  std::vector<std::string> link_problems;
  while (true) {
    auto next = reader.next();
    if (!next) return std::move(next.error()).push_context(fmt::format("cannot inspect tarball {}", path));
    archive_entry* entry = *next;
    if (!entry) break;
    ZW_TRY_VOID(bounds.add(t, entry));
    std::string_view name = entry_text(t.archive_entry_pathname(entry));
    // Five of each kind are enough for the message. The cap also keeps an archive full of bad
    // names from filling memory with text.
    if (is_unsafe_member_name(name) && name_problems.size() < 5)
      name_problems.push_back(fmt::format("member escapes package dir: {}", shown(name)));
    if (is_hardlink(t, entry)) {
      std::string_view target = entry_text(t.archive_entry_hardlink(entry));
      if (is_unsafe_member_name(target) && link_problems.size() < 5)
        link_problems.push_back(fmt::format("hardlink target escapes package dir: {}", shown(target)));
    } else if (is_symlink(t, entry)) {
      std::string_view target = entry_text(t.archive_entry_symlink(entry));
      if (is_unsafe_tar_name(target) && link_problems.size() < 5)
        link_problems.push_back(fmt::format("symlink target escapes package dir: {}", shown(target)));
    }
    if (auto skipped = reader.skip_data(); !skipped)
      return std::move(skipped.error()).push_context(fmt::format("cannot inspect tarball {}", path));
  }
  std::vector<std::string> problems = std::move(name_problems);
  for (auto& p : link_problems) problems.push_back(std::move(p));
  if (problems.empty()) return ok();
  // Names come before links and five lines remain in total: 3 bad names and 4 bad links make 7
  // entries, of which the 3 names and the first 2 links are shown.
  if (problems.size() > 5) problems.resize(5);
  std::string joined;
  for (const auto& p : problems) {
    if (!joined.empty()) joined += "\n  ";
    joined += p;
  }
  return Error::format("refusing to install unsafe tarball (path traversal / escaping link):\n  {}", joined);
}

// ---- unpacking ----

std::vector<std::string> components(std::string_view name) {
  // Splits as depth_of does and drops empty and "." parts, so "./a//b/" becomes "a", "b", and
  // joined() turns that into "a/b". This normal form lets two spellings of one member meet under
  // the same key. A ".." part would be kept, so the name has to be judged before it comes here.
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= name.size()) {
    std::size_t slash = name.find('/', pos);
    if (slash == std::string_view::npos) slash = name.size();
    std::string_view part = name.substr(pos, slash - pos);
    if (!part.empty() && part != ".") out.emplace_back(part);
    pos = slash + 1;
  }
  return out;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

Error sys_error(std::string_view what) {
  int err = errno;
  return Error::from_errno(err, what);
}

// Writes at explicit offsets and repeats after short or interrupted writes. The descriptor's own
// position is not used, so data of a sparse member lands at its place and the gaps stay holes.
Result<void> write_all_at(int fd, std::string_view bytes, std::int64_t offset) {
  while (!bytes.empty()) {
    ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys_error("writing");
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
  return ok();
}

// Every folder of the target is one node: its name, its parent and children, and what its
// member asked for. The unpacker keeps the folders of the last member's path open, so members
// that share folders (the common case) open nothing again, and no path is walked from the root.
struct FolderNode {
  std::string name;
  // Parents and children are indexes into the unpacker's node list, not pointers, because the list
  // moves its elements when it grows.
  std::size_t parent = 0;
  std::vector<std::size_t> children;
  unsigned mode = 0;
  std::optional<timespec> mtime;
};

// One member as the writing side needs it, read ahead of the writing.
struct MemberHead {
  enum class Kind { hardlink, folder, symlink, file };
  Kind kind = Kind::file;
  std::string name;  // as stored
  unsigned perm = 0;
  std::optional<timespec> mtime;
  std::optional<std::int64_t> size;  // the declared size, when the header has one
  std::string target;                // of a link
};

// What the reading side hands over, in archive order: a member, a piece of the current file's
// data, the end of the archive, or the failure that ends the reading.
struct Piece {
  enum class Kind { head, data, end, fail };
  // A default-made Piece therefore marks the end of the archive, which is how next_member reports
  // it.
  Kind kind = Kind::end;
  MemberHead head;
  std::string bytes;
  std::int64_t offset = 0;
  // Set for `fail` pieces alone; the writing side dereferences it without a test.
  std::optional<Error> error;
};

// Reads the members and their data, judging each member before it is handed on; run on a
// thread of its own, so that inflating overlaps the writing.
class MemberReader {
 public:
  MemberReader(TarReader& reader, std::string shown_path)
      : reader_(reader), shown_path_(std::move(shown_path)), bounds_(shown_path_) {}

  bool finished() const { return finished_; }

  // Appends the next pieces to `out`, about a batch's worth; `bytes` grows by their data size.
  void step(std::vector<Piece>& out, std::size_t& bytes) {
    constexpr std::size_t kBatchBytes = std::size_t{1} << 18;
    constexpr std::size_t kBatchPieces = 128;
    // The limits are tested before each addition, so the last block may carry a batch past 256
    // KiB. Members that create nothing add no piece and the loop goes on. Hence a step on an
    // unfinished reader yields at least one piece, and the last piece of the last batch is `end`
    // or `fail`.
    while (!finished_ && bytes < kBatchBytes && out.size() < kBatchPieces) {
      if (in_file_) {
        std::string_view block;
        std::int64_t offset = 0;
        auto more = reader_.next_block(block, offset);
        if (!more) {
          fail(out, std::move(more.error()).push_context(member_context()));
        } else if (!*more) {
          in_file_ = false;
        } else {
          Piece p;
          p.kind = Piece::Kind::data;
          // Copied, because the block is libarchive's memory and is gone by the time the other
          // thread writes it.
          p.bytes.assign(block);
          p.offset = offset;
          bytes += p.bytes.size();
          out.push_back(std::move(p));
        }
        continue;
      }
      next_member(out);
    }
  }

 private:
  std::string member_context() const {
    return fmt::format("cannot unpack tarball {}: member {}", shown_path_, shown(name_));
  }

  void fail(std::vector<Piece>& out, Error e) {
    Piece p;
    p.kind = Piece::Kind::fail;
    // A failure travels in the queue like data, so members before it are still applied and the
    // error reported is the first in archive order.
    p.error = std::move(e);
    out.push_back(std::move(p));
    finished_ = true;
  }

  void next_member(std::vector<Piece>& out) {
    const auto& t = reader_.lib();
    auto next = reader_.next();
    if (!next) return fail(out, std::move(next.error()).push_context(fmt::format("cannot unpack tarball {}", shown_path_)));
    archive_entry* entry = *next;
    if (!entry) {
      out.push_back(Piece{});
      finished_ = true;
      return;
    }
    // The bounds come before the name is copied or split, so an overlong or very deep path costs
    // no further work.
    if (auto within = bounds_.add(t, entry); !within) return fail(out, std::move(within).error());
    name_ = std::string(entry_text(t.archive_entry_pathname(entry)));
    bool unsafe = is_unsafe_member_name(name_) ||
                  (is_hardlink(t, entry) && is_unsafe_member_name(entry_text(t.archive_entry_hardlink(entry)))) ||
                  (is_symlink(t, entry) && is_unsafe_tar_name(entry_text(t.archive_entry_symlink(entry))));
    // Unlike check_with, which gathers problems, this stops at the first unsafe name or target.
    // Its head is never handed on, so the writing side sees just names that passed.
    if (unsafe)
      return fail(out, Error::format("cannot unpack tarball {}: member {} escapes the package folder", shown_path_,
                                     shown(name_)));

    Piece p;
    p.kind = Piece::Kind::head;
    MemberHead& h = p.head;
    h.name = name_;
    h.perm = static_cast<unsigned>(t.archive_entry_perm(entry));
    if (t.archive_entry_mtime_is_set(entry))
      h.mtime = timespec{static_cast<time_t>(t.archive_entry_mtime(entry)), t.archive_entry_mtime_nsec(entry)};
    if (t.archive_entry_size_is_set(entry)) h.size = t.archive_entry_size(entry);
    const auto type = t.archive_entry_filetype(entry);
    // "" and "." create nothing, and neither do devices, FIFOs and sockets.
    bool made = !components(name_).empty();
    // Tested before the file type, since a hard link is recognised by its target and not by its
    // type.
    if (is_hardlink(t, entry)) {
      h.kind = MemberHead::Kind::hardlink;
      h.target = std::string(entry_text(t.archive_entry_hardlink(entry)));
    } else if (type == AE_IFDIR) {
      h.kind = MemberHead::Kind::folder;
    } else if (type == AE_IFLNK) {
      h.kind = MemberHead::Kind::symlink;
      h.target = std::string(entry_text(t.archive_entry_symlink(entry)));
    } else if (type == AE_IFREG) {
      h.kind = MemberHead::Kind::file;
    } else {
      made = false;
    }
    // A file's head goes out before its data, and in_file_ makes step() send the blocks that
    // follow. The data must not be skipped here.
    if (made && h.kind == MemberHead::Kind::file) {
      out.push_back(std::move(p));
      in_file_ = true;
      return;
    }
    // Whatever else the member is, its data is passed over first. The head follows once that
    // worked, so a member whose data cannot be read is not created.
    if (auto skipped = reader_.skip_data(); !skipped)
      return fail(out, std::move(skipped.error()).push_context(member_context()));
    if (made) out.push_back(std::move(p));
  }

  TarReader& reader_;
  std::string shown_path_;
  Bounds bounds_;
  std::string name_;  // of the current member
  bool in_file_ = false;
  bool finished_ = false;
};

// Batches of pieces from the reading thread to the writing one, with a bound on the data
// waiting in between.
class PiecePipe {
 public:
  // False once the writing side has stopped taking.
  bool put(std::vector<Piece> batch, std::size_t bytes) {
    constexpr std::size_t kMaxWaitingBytes = std::size_t{8} << 20;
    std::unique_lock lock(m_);
    // Tested before the batch is added, so the waiting data can exceed 8 MiB by up to one batch.
    // The stop flag is part of the condition because a reader waiting for room would otherwise
    // sleep on after the writer has given up.
    changed_.wait(lock, [&] { return stopped_ || waiting_bytes_ < kMaxWaitingBytes; });
    if (stopped_) return false;
    waiting_bytes_ += bytes;
    batches_.emplace_back(std::move(batch), bytes);
    changed_.notify_all();
    return true;
  }
  std::vector<Piece> take() {
    std::unique_lock lock(m_);
    // Waits for a batch with no way out for an empty queue. That holds because the reader's last
    // batch carries `end` or `fail`, and the writer must not call again after either.
    changed_.wait(lock, [&] { return !batches_.empty(); });
    std::vector<Piece> batch = std::move(batches_.front().first);
    waiting_bytes_ -= batches_.front().second;
    batches_.pop_front();
    changed_.notify_all();
    return batch;
  }
  void stop() {
    std::lock_guard lock(m_);
    // Wakes a put() that waits for room; it and later calls answer false, which ends the reading
    // thread's loop.
    stopped_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable changed_;
  std::deque<std::pair<std::vector<Piece>, std::size_t>> batches_;
  std::size_t waiting_bytes_ = 0;
  bool stopped_ = false;
};

// Creates the entries, one piece at a time in archive order. Data pieces belong to the file opened
// by the head before them, and that file is finished when the next head or the end arrives. The
// root descriptor is borrowed and must stay open for the object's whole life.
class Unpacker {
 public:
  Unpacker(int root, unsigned umask, std::string shown_path)
      : root_(root), umask_(umask), shown_path_(std::move(shown_path)) {
    // Node 0 stands for the target folder, so it must exist before the first member is attached
    // below it. Its own mode and time are left alone.
    nodes_.push_back(FolderNode{});
  }

  // Applies one piece; true at the end of the archive.
  Result<bool> take(Piece& piece) {
    switch (piece.kind) {
      case Piece::Kind::data:
        if (auto wrote = write_all_at(file_.get(), piece.bytes, piece.offset); !wrote)
          return std::move(wrote.error()).push_context(member_context());
        // Tracks the furthest byte written. A block of 512 bytes at offset 4096 gives 4608; if the
        // header declares 8192, finish_pending extends the file to that size with a hole.
        file_end_ = std::max(file_end_, piece.offset + static_cast<std::int64_t>(piece.bytes.size()));
        return false;
      case Piece::Kind::head:
        // The previous file is closed first, while name_ still holds its name, so a failure there
        // is reported for the right member.
        ZW_TRY_VOID(finish_pending());
        name_ = std::move(piece.head.name);
        if (auto done = member(piece.head); !done) return std::move(done.error()).push_context(member_context());
        return false;
      case Piece::Kind::end:
        ZW_TRY_VOID(finish_pending());
        return true;
      case Piece::Kind::fail:
        break;
    }
    return std::move(*piece.error);
  }

  // Folders get their own bits (and times) last, children before their parent, so none blocks
  // its own filling; each folder is opened once, through its parent's descriptor.
  Result<void> finish_folders() {
    // Releases the folders kept open for the last member before the walk opens its own set.
    open_.clear();
    struct Frame {
      std::size_t node;
      platform::UniqueFd fd;
      std::size_t next_child = 0;
    };
    std::vector<Frame> stack;
    // A fresh descriptor for the same folder, because each frame closes the one it owns and root_
    // belongs to the caller.
    platform::UniqueFd root(::openat(root_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) return sys_error("opening the target folder");
    stack.push_back(Frame{0, std::move(root)});
    while (!stack.empty()) {
      Frame& top = stack.back();
      const FolderNode& node = nodes_[top.node];
      // Goes depth first and leaves one descriptor open per level. `top` and `node` are taken anew
      // each round, since pushing a frame can move the stack and leave `top` dangling; hence the
      // `continue` straight after the push.
      if (top.next_child < node.children.size()) {
        const std::size_t child = node.children[top.next_child++];
        platform::UniqueFd fd(::openat(top.fd.get(), nodes_[child].name.c_str(),
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) return sys_error("").push_context(fmt::format("setting the mode of {}", shown(path_of(child))));
        stack.push_back(Frame{child, std::move(fd)});
        continue;
      }
      // Reached when all children are done. Until now a folder made here had mode 0700, so even
      // one that ends as 0555 could be filled.
      if (top.node != 0) {
        if (::fchmod(top.fd.get(), node.mode) != 0)
          return sys_error("").push_context(fmt::format("setting the mode of {}", shown(path_of(top.node))));
        // The time has to wait as well, because creating an entry changes its folder's
        // modification time. A failure to set it is ignored, while a failed mode ends the
        // unpacking.
        if (node.mtime) {
          timespec times[2] = {{0, UTIME_NOW}, *node.mtime};
          (void)::futimens(top.fd.get(), times);
        }
      }
      stack.pop_back();
    }
    return ok();
  }

 private:
  struct OpenFolder {
    std::size_t node;
    platform::UniqueFd fd;
  };

  std::string member_context() const {
    return fmt::format("cannot unpack tarball {}: member {}", shown_path_, shown(name_));
  }

  // The member's own work; a regular file stays open for its data.
  Result<void> member(const MemberHead& head) {
    auto parts = components(name_);
    const std::string key = joined(parts);
    // Set-user-ID, set-group-ID and sticky bits are dropped and the mask is applied: 04775 with a
    // mask of 022 becomes 0755.
    const unsigned mode = head.perm & 0777 & ~umask_;
    switch (head.kind) {
      case MemberHead::Kind::hardlink: {
        auto target = components(head.target);
        std::string target_key = joined(target);
        // Only a link to an earlier regular member is kept, as a copy of it.
        if (target_key == key || !regular_.contains(target_key)) return ok();
        return copy_file(parts, target);
      }
      case MemberHead::Kind::folder: {
        ZW_TRY_VOID(open_folder(parts, parts.size()));
        FolderNode& node = nodes_[open_.back().node];
        // Only noted here and applied by finish_folders. It replaces the ordinary mode the node
        // has if the folder was first met as a parent, and a later member of the same name
        // replaces it again.
        node.mode = mode;
        node.mtime = head.mtime;
        regular_.erase(key);
        return ok();
      }
      case MemberHead::Kind::symlink: {
        const int parent = ZW_TRY(open_parent(parts));
        ZW_TRY_VOID(clear_place(parent, parts.back()));
        if (::symlinkat(head.target.c_str(), parent, parts.back().c_str()) != 0) return sys_error("creating the link");
        // The name no longer stands for a regular file, so a later hard link to it is left out
        // instead of being resolved through this link.
        regular_.erase(key);
        if (head.mtime) {
          timespec times[2] = {{0, UTIME_NOW}, *head.mtime};
          (void)::utimensat(parent, parts.back().c_str(), times, AT_SYMLINK_NOFOLLOW);
        }
        return ok();
      }
      case MemberHead::Kind::file:
        break;
    }
    const int parent = ZW_TRY(open_parent(parts));
    // The file is not yet in regular_; finish_pending adds its key after the data is complete.
    file_ = ZW_TRY(create_file(parent, parts.back(), mode));
    file_end_ = 0;
    file_size_ = head.size;
    file_mtime_ = head.mtime;
    file_key_ = key;
    return ok();
  }

  // Ends the open regular file, if any.
  Result<void> finish_pending() {
    if (!file_) return ok();
    // Moving the descriptor out leaves file_ empty, so a second call does nothing, and the file is
    // closed on each way out of this function.
    platform::UniqueFd fd = std::move(file_);
    // Only a sparse member ends in a hole that no write reached.
    if (file_size_ && *file_size_ > file_end_ && ::ftruncate(fd.get(), static_cast<off_t>(*file_size_)) != 0)
      return sys_error("writing").push_context(member_context());
    if (auto done = finish_file(fd.get(), file_mtime_); !done) return std::move(done.error()).push_context(member_context());
    regular_.insert(std::move(file_key_));
    return ok();
  }

  std::string path_of(std::size_t node) const {
    std::vector<std::string_view> names;
    for (; node != 0; node = nodes_[node].parent) names.push_back(nodes_[node].name);
    std::string out;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
      if (!out.empty()) out += '/';
      out += *it;
    }
    return out;
  }

  // Makes the first `count` components of `parts` the open folder path, creating missing
  // folders. Folders already open for the previous member are kept. A component that is a link
  // or no folder fails: nothing is written through a link.
  Result<void> open_folder(const std::vector<std::string>& parts, std::size_t count) {
    // Keeps the common start of the two paths. With "a/b" open, the file "a/c/x" keeps "a", closes
    // "b" and opens "c". Closing goes by shrinking the list, so a descriptor taken from it earlier
    // may be invalid afterwards.
    std::size_t keep = 0;
    while (keep < open_.size() && keep < count && nodes_[open_[keep].node].name == parts[keep]) ++keep;
    open_.resize(keep);
    for (std::size_t i = keep; i < count; ++i) {
      const int parent = i == 0 ? root_ : open_.back().fd.get();
      const std::size_t parent_node = i == 0 ? 0 : open_.back().node;
      const std::string& name = parts[i];
      int next = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0 && errno == ENOENT) {
        // EEXIST is no error: something appeared since the failed open, and the second open
        // decides whether it is a folder.
        if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST)
          return sys_error(fmt::format("creating {}", shown(joined_prefix(parts, i + 1))));
        next = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      } else if (next < 0 && (errno == ELOOP || errno == ENOTDIR) && i + 1 == count && count == parts.size()) {
        // A folder member replaces an earlier file or link of its name.
        if (::unlinkat(parent, name.c_str(), 0) != 0) return sys_error("replacing the earlier entry");
        if (::mkdirat(parent, name.c_str(), 0700) != 0) return sys_error("creating the folder");
        next = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }
      if (next < 0) {
        // Reached for a link or file in a parent position. For the file "a/b/c", count is 2 and
        // parts has 3, so a link at "a" or "b" is refused; just a folder member's own last
        // component may be replaced.
        if (errno == ELOOP || errno == ENOTDIR)
          return Error::format("{} is not a folder (a link or a file stands there)",
                               shown(joined_prefix(parts, i + 1)));
        return sys_error(fmt::format("opening {}", shown(joined_prefix(parts, i + 1))));
      }
      open_.push_back(OpenFolder{node_for(parent_node, name), platform::UniqueFd(next)});
    }
    return ok();
  }

  // The folder that holds the last component, opened (and made) as above.
  Result<int> open_parent(const std::vector<std::string>& parts) {
    // `parts` must not be empty, or size() - 1 wraps. Names without components are held back by
    // MemberReader, and an empty hard link target is not found in regular_.
    ZW_TRY_VOID(open_folder(parts, parts.size() - 1));
    // The descriptor is borrowed from root_ or open_ and may be closed by the next open_folder
    // call, so it must be used before that.
    return parts.size() == 1 ? root_ : open_.back().fd.get();
  }

  static std::string joined_prefix(const std::vector<std::string>& parts, std::size_t count) {
    return joined(std::vector<std::string>(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(count)));
  }

  // The node of `name` under `parent`; a folder first met as a parent gets the ordinary mode.
  std::size_t node_for(std::size_t parent, const std::string& name) {
    // The map receives nodes_.size() before the node is appended, which is exactly the index the
    // new node gets. A known folder keeps its node and any mode already noted.
    auto [it, inserted] = index_.try_emplace(std::pair{parent, name}, nodes_.size());
    if (inserted) {
      nodes_.push_back(FolderNode{name, parent, {}, 0777 & ~umask_, std::nullopt});
      nodes_[parent].children.push_back(it->second);
    }
    return it->second;
  }

  // A non-folder already there (an earlier member, or anything placed before) is removed, never
  // followed; a folder there is an error.
  Result<void> clear_place(int parent, const std::string& name) {
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return ok();
      return sys_error("");
    }
    if (S_ISDIR(st.st_mode)) return Error("a folder of that name is already there");
    if (::unlinkat(parent, name.c_str(), 0) != 0) return sys_error("replacing the earlier entry");
    return ok();
  }

  // Created with its final bits (already masked): a file opened for writing stays writable
  // through its descriptor whatever its bits say.
  Result<platform::UniqueFd> create_file(int parent, const std::string& name, unsigned mode) {
    // O_EXCL makes the open fail on anything that already stands there, links included, so
    // existing content is never written into. On EEXIST the place is cleared and the creation
    // tried once more.
    platform::UniqueFd fd(::openat(parent, name.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                                   static_cast<mode_t>(mode)));
    if (!fd && errno == EEXIST) {
      ZW_TRY_VOID(clear_place(parent, name));
      fd.reset(::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                        static_cast<mode_t>(mode)));
    }
    if (!fd) return sys_error("creating the file");
    // The process umask may hold bits the unpack's own mask lacks.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return sys_error("creating the file");
    if ((st.st_mode & 07777) != mode && ::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0)
      return sys_error("setting the mode");
    return fd;
  }

  Result<void> finish_file(int fd, const std::optional<timespec>& mtime) {
    if (mtime) {
      timespec times[2] = {{0, UTIME_NOW}, *mtime};
      if (::futimens(fd, times) != 0) return sys_error("setting the time");
    }
    return ok();
  }

  Result<void> copy_file(const std::vector<std::string>& parts, const std::vector<std::string>& source) {
    // The source is opened before the new name's parent, because opening that parent may close
    // source_parent. From then on `in` is independent of the folder list.
    const int source_parent = ZW_TRY(open_parent(source));
    platform::UniqueFd in(
        ::openat(source_parent, source.back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    struct stat st {};
    if (!in || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return sys_error("reading the link's target");
    const int parent = ZW_TRY(open_parent(parts));
    // The source's bits were masked when it was created, so they are taken over as they stand. The
    // result is a separate file, and replacing one name later leaves the other unchanged.
    platform::UniqueFd out = ZW_TRY(create_file(parent, parts.back(), st.st_mode & 0777));
    std::vector<char> buf(kBufferSize);
    std::int64_t offset = 0;
    while (true) {
      ssize_t n = ::read(in.get(), buf.data(), buf.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return sys_error("reading the link's target");
      }
      if (n == 0) break;
      ZW_TRY_VOID(write_all_at(out.get(), std::string_view(buf.data(), static_cast<std::size_t>(n)), offset));
      offset += n;
    }
    ZW_TRY_VOID(finish_file(out.get(), st.st_mtim));
    // The copy counts as a regular member too, so a further hard link may name it as its target.
    regular_.insert(joined(parts));
    return ok();
  }

  int root_;
  unsigned umask_;
  std::string shown_path_;
  std::string name_;  // of the current member
  platform::UniqueFd file_;  // the regular file whose data is coming
  std::int64_t file_end_ = 0;
  std::optional<std::int64_t> file_size_;
  std::optional<timespec> file_mtime_;
  // Normalized path of the open file, moved into regular_ when the file is finished.
  std::string file_key_;
  std::vector<FolderNode> nodes_;  // [0] is the target folder itself
  std::map<std::pair<std::size_t, std::string>, std::size_t> index_;
  std::vector<OpenFolder> open_;  // the folders of the last path, outermost first
  // Normalized paths of the regular files completed so far, the only targets a hard link is
  // resolved to. A folder or symlink that takes over a name removes it.
  std::set<std::string> regular_;
};

// The unpacking of extract_tarball over compressed bytes from `raw`.
Result<void> unpack_with(RawRead raw, const std::string& shown_path, const std::filesystem::path& target_folder) {
  platform::UniqueFd root(::open(target_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root)
    return sys_error("").push_context(fmt::format("cannot unpack tarball {}: opening {}", shown_path,
                                                  platform::path_text(target_folder)));
  auto opened = TarReader::open(std::move(raw));
  if (!opened) return std::move(opened.error()).push_context(fmt::format("cannot unpack tarball {}", shown_path));
  // Used by the reading side alone, as the unpacker is used by the writing side alone. They share
  // no state but the pipe, which is why each keeps its own name_ for messages.
  MemberReader members(**opened, shown_path);
  Unpacker unpacker(root.get(), platform::current_umask(), shown_path);

  // Applies the pieces in order; the first failure, of either side, ends the unpacking.
  const auto apply = [&](std::vector<Piece>& batch) -> Result<bool> {
    for (Piece& piece : batch)
      if (ZW_TRY(unpacker.take(piece))) return true;
    return false;
  };

  PiecePipe pipe;
  std::thread reading;
  try {
    // The references captured here stay valid because this function joins the thread before it
    // returns. finished() is asked on the same thread that runs step(), so it needs no lock.
    reading = std::thread([&] {
      while (true) {
        std::vector<Piece> batch;
        std::size_t bytes = 0;
        members.step(batch, bytes);
        if (!pipe.put(std::move(batch), bytes) || members.finished()) return;
      }
    });
  } catch (const std::system_error&) {
    // No thread to spare: the reading runs here, a batch at a time.
    while (true) {
      std::vector<Piece> batch;
      std::size_t bytes = 0;
      members.step(batch, bytes);
      if (ZW_TRY(apply(batch))) break;
    }
    return unpacker.finish_folders().context("cannot unpack tarball {}", shown_path);
  }
  // Starts as "not at the end yet". The loop runs until the end piece makes it true or a failure
  // of either side makes it an error.
  Result<bool> applied = false;
  while (applied && !*applied) {
    std::vector<Piece> batch = pipe.take();
    applied = apply(batch);
  }
  // Must come before the join: after a writing failure the reader may be waiting for room in the
  // pipe, and nobody takes batches any more. The join can still last until a raw read in progress
  // returns.
  pipe.stop();
  reading.join();
  // After a failure the folders are not finished, and what was already written stays in the target
  // folder.
  if (!applied) return std::move(applied).error();
  return unpacker.finish_folders().context("cannot unpack tarball {}", shown_path);
}

}  // namespace

bool is_unsafe_tar_name(std::string_view name) {
  // An empty name is not unsafe, as it leads nowhere and creates nothing.
  if (name.empty()) return false;
  if (name.find('\0') != std::string_view::npos) return true;
  if (name.front() == '/' || name.front() == '~') return true;
  std::size_t pos = 0;
  while (pos <= name.size()) {
    std::size_t slash = name.find('/', pos);
    if (slash == std::string_view::npos) slash = name.size();
    // Compares whole components: "a/../b" is refused, while "a..b" and "..." pass. A ".." is
    // refused wherever it stands, even where the path would stay inside the folder.
    if (name.substr(pos, slash - pos) == "..") return true;
    pos = slash + 1;
  }
  return false;
}

Result<void> check_tarball_safety(const std::filesystem::path& path) {
  const std::string shown_path = platform::path_text(path);
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd) return sys_error("").push_context(fmt::format("cannot inspect tarball {}", shown_path));
  return check_with(fd_reader(fd.get()), shown_path);
}

Result<void> check_tarball_bytes(std::string_view bytes, std::string_view shown_path) {
  return check_with(memory_reader(bytes), std::string(shown_path));
}

// Shared by the feeding thread and the worker under `m`, with one condition variable for both
// directions. `waiting` counts a piece in full until its last byte is read. The worker writes
// `verdict` as its last act.
struct TarballStream::State {
  std::mutex m;
  std::condition_variable changed;
  std::deque<std::string> pieces;
  std::size_t offset = 0;  // read of the front piece
  std::size_t waiting = 0;
  bool closed = false;     // every byte was fed
  bool abandoned = false;  // nobody waits for the verdict
  std::optional<Result<void>> verdict;
  std::thread worker;
};

namespace {

// The bytes fed so far, to the work's reader.
RawRead fed_reader(TarballStream::State& s) {
  return [&s](unsigned char* buf, std::size_t size) -> Result<std::size_t> {
    std::unique_lock lock(s.m);
    s.changed.wait(lock, [&] { return s.abandoned || s.closed || !s.pieces.empty(); });
    // Comes before the look at the pieces, so an abandoned stream stops at once even when fed
    // bytes are still waiting.
    if (s.abandoned) return Error("the work was stopped");
    // Empty without being abandoned means closed, so 0 reports the end of input. Pieces still
    // queued when the stream is closed are read first.
    if (s.pieces.empty()) return std::size_t{0};
    const std::string& front = s.pieces.front();
    const std::size_t n = std::min(size, front.size() - s.offset);
    std::memcpy(buf, front.data() + s.offset, n);
    s.offset += n;
    // A piece of 100,000 bytes read into a 65,536-byte buffer gives 65,536 bytes and then 34,464.
    // It is dropped after the second read, and the feeder, which may be waiting for room, is
    // woken.
    if (s.offset == front.size()) {
      s.waiting -= front.size();
      s.pieces.pop_front();
      s.offset = 0;
      s.changed.notify_all();
    }
    return n;
  };
}

}  // namespace

std::unique_ptr<TarballStream> TarballStream::check(std::string shown_path) {
  auto state = std::make_shared<State>();
  try {
    // The thread takes a plain pointer to the state. Both finish() and the destructor join before
    // the state can go away.
    state->worker = std::thread([s = state.get(), shown_path = std::move(shown_path)] {
      Result<void> verdict = check_with(fed_reader(*s), shown_path);
      std::lock_guard lock(s->m);
      s->verdict = std::move(verdict);
      s->changed.notify_all();
    });
  } catch (const std::system_error&) {
    return nullptr;
  }
  return std::unique_ptr<TarballStream>(new TarballStream(std::move(state)));
}

std::unique_ptr<TarballStream> TarballStream::unpack(std::string shown_path,
                                                     const std::filesystem::path& target_folder) {
  auto state = std::make_shared<State>();
  try {
    // The target path is copied into the thread, since the caller's reference may end as soon as
    // this function returns.
    state->worker = std::thread([s = state.get(), shown_path = std::move(shown_path), target = target_folder] {
      Result<void> verdict = unpack_with(fed_reader(*s), shown_path, target);
      std::lock_guard lock(s->m);
      s->verdict = std::move(verdict);
      s->changed.notify_all();
    });
  } catch (const std::system_error&) {
    return nullptr;
  }
  return std::unique_ptr<TarballStream>(new TarballStream(std::move(state)));
}

TarballStream::~TarballStream() {
  // After finish() the worker is already joined and nothing remains to stop. Otherwise the next
  // read by the worker fails, it ends with a verdict nobody reads, and the join keeps the state
  // alive until then.
  if (!state_->worker.joinable()) return;
  {
    std::lock_guard lock(state_->m);
    state_->abandoned = true;
    state_->changed.notify_all();
  }
  state_->worker.join();
}

void TarballStream::feed(std::string_view bytes) {
  // Enough to keep the work busy, little enough to stay small beside a large download.
  constexpr std::size_t kMaxWaiting = std::size_t{8} << 20;
  // An empty piece must not enter the queue: the reader would answer 0 for it, which means the end
  // of input.
  if (bytes.empty()) return;
  State& s = *state_;
  std::unique_lock lock(s.m);
  // Blocks the caller while 8 MiB or more wait, which slows the feeding to the pace of the work.
  // One large piece may still go past that mark. The verdict is part of the condition because a
  // worker that has ended frees no more room.
  s.changed.wait(lock, [&] { return s.verdict.has_value() || s.waiting < kMaxWaiting; });
  // The outcome is settled, so further bytes are dropped without a word; finish() reports the
  // result.
  if (s.verdict) return;
  s.pieces.emplace_back(bytes);
  s.waiting += bytes.size();
  s.changed.notify_all();
}

Result<void> TarballStream::finish() {
  State& s = *state_;
  {
    std::lock_guard lock(s.m);
    s.closed = true;
    s.changed.notify_all();
  }
  // After the join the worker has stored its verdict and nothing else touches the state, so it is
  // read without the lock. Call this once: a second join would throw, and the verdict has been
  // moved out.
  s.worker.join();
  return std::move(*s.verdict);
}

std::optional<std::string> tarball_member(const std::filesystem::path& path, std::string_view name,
                                          std::size_t max_bytes) {
  // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO.
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return std::nullopt;
  auto opened = TarReader::open(fd_reader(fd.get()));
  if (!opened) return std::nullopt;
  TarReader& reader = **opened;
  const auto& t = reader.lib();
  // The first member that matches wins, and the search gives up after kMaxTarballMembers entries.
  // "Not found" and every kind of failure look the same to the caller.
  for (std::uint64_t seen = 0; seen < kMaxTarballMembers; ++seen) {
    auto entry = reader.next();
    if (!entry || !*entry) return std::nullopt;
    std::string_view member = entry_text(t.archive_entry_pathname(*entry));
    while (member.starts_with("./")) member.remove_prefix(2);
    if (member != name) {
      if (!reader.skip_data()) return std::nullopt;
      continue;
    }
    std::string out;
    auto read = reader.each_block([&](std::string_view block, std::int64_t) -> Result<void> {
      out += block;
      // Tested after appending, so memory can exceed max_bytes by one block before the reading
      // stops. On success the function returns without draining, so the rest of the archive stays
      // unread.
      if (out.size() > max_bytes) return Error("too large");
      return ok();
    });
    if (!read) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

Result<void> extract_tarball(const std::filesystem::path& path, const std::filesystem::path& target_folder) {
  const std::string shown_path = platform::path_text(path);
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd) return sys_error("").push_context(fmt::format("cannot unpack tarball {}", shown_path));
  // Needs no earlier check_tarball_safety, because MemberReader applies the same name rules and
  // bounds as it reads. Members ahead of a refused one have by then been written, though, whereas
  // the separate check finds the problem before anything is created.
  return unpack_with(fd_reader(fd.get()), shown_path, target_folder);
}


}  // namespace zw
