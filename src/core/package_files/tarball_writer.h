#pragma once
// A package tarball written straight from an in-memory member list: libarchive's GNU format,
// gzip on threads of its own (GzipStream). Members are regular files with uid/gid 0 and empty
// owner names.
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/gzip_stream.h"
#include "support/error.h"

namespace zw {

class TarballWriter {
 public:
  // Writes the compressed stream to `fd` (not owned). Errors carry "writing {}" with
  // `shown_path`, the tarball's path as the user knows it.
  static Result<std::unique_ptr<TarballWriter>> open(int fd, const std::filesystem::path& shown_path);
  // The same, handing the compressed stream to `sink` (on a thread of its own) instead.
  static Result<std::unique_ptr<TarballWriter>> open(GzipStream::Sink sink, const std::filesystem::path& shown_path);
  ~TarballWriter();
  TarballWriter(const TarballWriter&) = delete;
  TarballWriter& operator=(const TarballWriter&) = delete;

  // Adds one regular member named `member_name` (bytes kept; UTF-8 names are stored as UTF-8)
  // with the bytes of the open file `file_fd`, whose fstat is `st`: exactly st.st_size bytes
  // are read, and a file that changed size meanwhile is an error. `perm` holds the mode bits.
  Result<void> add_file(std::string_view member_name, int file_fd, const struct stat& st, unsigned perm,
                        std::string_view shown_member);

  // Adds one regular member whose bytes were read already: `st` is what fstat said of the file
  // once they had been read (its size is theirs).
  Result<void> add_bytes(std::string_view member_name, std::string_view bytes, const struct stat& st, unsigned perm);

  // Ends the archive and the gzip stream.
  Result<void> finish();

  struct State;

 private:
  TarballWriter() = default;
  Error failure(std::string message) const;
  Result<void> add_header(std::string_view member_name, const struct stat& st, unsigned perm);
  std::unique_ptr<State> state_;
};

}  // namespace zw
