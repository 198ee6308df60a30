/*
 * Builds a tar archive through libarchive and streams it, gzip-compressed, to a descriptor or a
 * caller's sink. Headers and data go into the archive, whose blocks come back through a write
 * callback that feeds the gzip stream, and that stream passes its output to the sink. An error in
 * the gzip stage is parked in the shared state, so it can be reported in place of libarchive's own
 * text. Open the writer, add members one after another, then call finish(): the archive is
 * complete only once that succeeds.
 */
#include "core/package_files/tarball_writer.h"

#include <locale.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <optional>
#include <vector>

#include "platform/archive_lib.h"
#include "platform/fd.h"

namespace zw {

namespace {

constexpr std::size_t kReadChunk = 256 * 1024;

// libarchive reads names in the thread's locale charset; the program runs in the C locale, where
// it cannot hold UTF-8 names. Each call into the writer runs under C.UTF-8 for the thread only;
// the GNU format then stores every name's bytes as they are.
class Utf8Locale {
 public:
  Utf8Locale() {
    // Made once and never freed, since threads share it. If the locale is unavailable, old_ stays
    // null and calls run in the locale the thread already has.
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
    if (utf8) old_ = ::uselocale(utf8);
  }
  // Guards nest: when open() fails, the state's destructor sets its own guard inside open()'s and
  // puts back what it found.
  ~Utf8Locale() {
    if (old_) ::uselocale(old_);
  }
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;

 private:
  locale_t old_ = nullptr;
};

}  // namespace

// The gzip header zlib's own wrapper writes at level 6 on this system: no name, no time, Unix.
constexpr GzipStream::Header kGzipHeader = {0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 0x03};

// libarchive holds this object's address as its callback argument, so it must not move while the
// archive is open.
struct TarballWriter::State {
  const archive_lib::Table* lib = nullptr;
  struct archive* ar = nullptr;
  std::string shown;
  std::unique_ptr<GzipStream> gzip;
  std::vector<char> in;
  // Carries the full error out of a C callback that can return only a number.
  std::optional<Error> io_error;

  ~State() {
    Utf8Locale loc;
    // Freeing an archive that is still open closes it first, which may call on_write. The gzip
    // stream is still alive then, because members are destroyed after this body.
    if (ar) lib->archive_write_free(ar);
  }

  static la_ssize_t on_write(struct archive*, void* client, const void* buf, size_t n) {
    auto* s = static_cast<State*>(client);
    if (auto r = s->gzip->write(buf, n); !r) {
      s->io_error = std::move(r).error();
      return -1;
    }
    return static_cast<la_ssize_t>(n);
  }

  static int on_close(struct archive*, void* client) {
    return static_cast<State*>(client)->io_error ? ARCHIVE_FATAL : ARCHIVE_OK;
  }
};

// Defined here because the unique_ptr can delete State only where its type is complete.
TarballWriter::~TarballWriter() = default;

// A stored gzip or sink error wins over the message passed in, as it is the root cause. It is
// copied, not moved, so later failures report it too.
Error TarballWriter::failure(std::string message) const {
  Error e = state_->io_error ? *state_->io_error : Error(std::move(message));
  e.push_context(fmt::format("writing {}", state_->shown));
  return e;
}

Result<std::unique_ptr<TarballWriter>> TarballWriter::open(int fd, const std::filesystem::path& shown_path) {
  return open(
      [fd](const unsigned char* p, std::size_t n) -> Result<void> {
        // write() may take only part of the buffer: of 10 bytes with 4 accepted, the next round
        // offers the remaining 6. The descriptor must stay open until the stream has ended.
        while (n > 0) {
          ssize_t w = ::write(fd, p, n);
          if (w < 0) {
            if (errno == EINTR) continue;
            return Error::from_errno(errno);
          }
          p += w;
          n -= static_cast<std::size_t>(w);
        }
        return ok();
      },
      shown_path);
}

Result<std::unique_ptr<TarballWriter>> TarballWriter::open(GzipStream::Sink sink,
                                                           const std::filesystem::path& shown_path) {
  Utf8Locale loc;
  // The constructor is private, so make_unique cannot reach it.
  std::unique_ptr<TarballWriter> w(new TarballWriter());
  w->state_ = std::make_unique<State>();
  State& s = *w->state_;
  // Set before the first call that can fail, since every error names this path.
  s.shown = platform::path_text(shown_path);
  auto lib = archive_lib::table();
  if (!lib) return std::move(lib).context("writing {}", s.shown).error();
  s.lib = *lib;
  s.in.resize(kReadChunk);
  auto gzip = GzipStream::start(kGzipHeader, std::move(sink), "packing the tarball");
  if (!gzip) return Error::format("writing {}: gzip compression could not start", s.shown);
  s.gzip = std::move(*gzip);
  s.ar = s.lib->archive_write_new();
  if (!s.ar) return Error::format("writing {}: out of memory", s.shown);
  // GNU's format keeps every name's bytes in the header fields (a long one in GNU's long-name
  // record), which GNU tar and bsdtar both extract as they are and without a word; pax would mark a
  // name that is not UTF-8 with a charset keyword GNU tar warns about on every such member.
  if (s.lib->archive_write_set_format_gnutar(s.ar) != ARCHIVE_OK ||
      s.lib->archive_write_set_bytes_per_block(s.ar, 10240) != ARCHIVE_OK ||
      s.lib->archive_write_open(s.ar, &s, nullptr, &State::on_write, &State::on_close) != ARCHIVE_OK) {
    const char* why = s.lib->archive_error_string(s.ar);
    return w->failure(why ? why : "cannot start the archive");
  }
  return w;
}

Result<void> TarballWriter::add_header(std::string_view member_name, const struct stat& st, unsigned perm) {
  State& s = *state_;
  const auto& lib = *s.lib;
  struct archive_entry* e = lib.archive_entry_new();
  if (!e) return failure("out of memory");
  // libarchive needs a terminated C string, which a string_view does not promise.
  std::string name(member_name);
  lib.archive_entry_set_pathname(e, name.c_str());
  lib.archive_entry_set_filetype(e, AE_IFREG);
  // Keeps permission, setuid, setgid and sticky bits and drops the file type: 0100755 becomes
  // 0755.
  lib.archive_entry_set_perm(e, static_cast<__LA_MODE_T>(perm & 07777));
  lib.archive_entry_set_size(e, static_cast<la_int64_t>(st.st_size));
  lib.archive_entry_set_mtime(e, st.st_mtim.tv_sec, 0);
  lib.archive_entry_set_uid(e, 0);
  lib.archive_entry_set_gid(e, 0);
  // Empty owner names, set rather than left unset.
  lib.archive_entry_set_uname(e, "");
  lib.archive_entry_set_gname(e, "");
  int rc = lib.archive_write_header(s.ar, e);
  lib.archive_entry_free(e);
  // A warning still means the header was written, so the member goes on. The error text belongs to
  // the archive, so freeing the entry first does not lose it.
  if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
    const char* why = lib.archive_error_string(s.ar);
    return failure(why ? why : "cannot write a member header");
  }
  return ok();
}

Result<void> TarballWriter::add_bytes(std::string_view member_name, std::string_view bytes, const struct stat& st,
                                      unsigned perm) {
  Utf8Locale loc;
  State& s = *state_;
  // Checked before the header goes out, because the header promises st_size bytes: 100 promised
  // with 90 at hand would not make a valid member.
  if (static_cast<std::uint64_t>(st.st_size) != bytes.size())
    return failure(fmt::format("{} changed size while it was read", member_name));
  ZW_TRY_VOID(add_header(member_name, st, perm));
  if (!bytes.empty() && s.lib->archive_write_data(s.ar, bytes.data(), bytes.size()) < 0) {
    const char* why = s.lib->archive_error_string(s.ar);
    return failure(why ? why : "cannot write member data");
  }
  if (s.lib->archive_write_finish_entry(s.ar) != ARCHIVE_OK) {
    const char* why = s.lib->archive_error_string(s.ar);
    return failure(why ? why : "cannot finish a member");
  }
  return ok();
}

Result<void> TarballWriter::add_file(std::string_view member_name, int file_fd, const struct stat& st, unsigned perm,
                                     std::string_view shown_member) {
  Utf8Locale loc;
  State& s = *state_;
  const auto& lib = *s.lib;
  ZW_TRY_VOID(add_header(member_name, st, perm));
  // Reading starts at the descriptor's current offset, so it must stand at the file's beginning. A
  // 600 KiB file takes reads of at most 256, 256 and 88 KiB; short reads only add rounds. After an
  // error here the header is already out, so the archive cannot be continued.
  auto left = static_cast<std::uint64_t>(st.st_size);
  while (left > 0) {
    std::size_t want = left < s.in.size() ? static_cast<std::size_t>(left) : s.in.size();
    ssize_t got = ::read(file_fd, s.in.data(), want);
    if (got < 0) {
      if (errno == EINTR) continue;
      Error err = Error::from_errno(errno);
      err.push_context(fmt::format("reading {}", shown_member));
      err.push_context(fmt::format("writing {}", s.shown));
      return err;
    }
    if (got == 0) return failure(fmt::format("{} shrank while it was being packed", shown_member));
    la_ssize_t put = lib.archive_write_data(s.ar, s.in.data(), static_cast<std::size_t>(got));
    if (put < 0) {
      const char* why = lib.archive_error_string(s.ar);
      return failure(why ? why : "cannot write member data");
    }
    left -= static_cast<std::uint64_t>(got);
  }
  // The loop stops at the promised size, so one more byte is tried to notice a file that grew. An
  // empty file skips the loop but still gets this test.
  char extra;
  ssize_t more;
  do {
    more = ::read(file_fd, &extra, 1);
  } while (more < 0 && errno == EINTR);
  if (more > 0) return failure(fmt::format("{} grew while it was being packed", shown_member));
  if (lib.archive_write_finish_entry(s.ar) != ARCHIVE_OK) {
    const char* why = lib.archive_error_string(s.ar);
    return failure(why ? why : "cannot finish a member");
  }
  return ok();
}

Result<void> TarballWriter::finish() {
  Utf8Locale loc;
  State& s = *state_;
  // Closing the archive pushes its last blocks and end marker through on_write, so it must come
  // before the gzip stream is finished.
  int rc = s.lib->archive_write_close(s.ar);
  if (rc != ARCHIVE_OK || s.io_error) {
    const char* why = s.lib->archive_error_string(s.ar);
    return failure(why ? why : "cannot finish the archive");
  }
  if (auto done = s.gzip->finish(); !done) {
    // Parked in the state so that failure() reports this cause rather than the general message.
    s.io_error = std::move(done).error();
    return failure("cannot finish the archive");
  }
  return ok();
}

}  // namespace zw
