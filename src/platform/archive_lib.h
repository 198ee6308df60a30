#pragma once
// libarchive, loaded from libarchive.so.13 on first use: the typed table of the functions the
// program calls. Only the archive and tarball wrappers in core/ call through it.
#include <archive.h>
#include <archive_entry.h>

#include "support/error.h"

namespace zw::archive_lib {

// Every function the program takes from libarchive, listed once.
#define ZW_ARCHIVE_FUNCTIONS(X)              \
  X(archive_error_string)                   \
  X(archive_write_new)                      \
  X(archive_write_free)                     \
  X(archive_write_set_format_gnutar)         \
  X(archive_write_set_bytes_per_block)      \
  X(archive_write_open)                     \
  X(archive_write_header)                   \
  X(archive_write_data)                     \
  X(archive_write_finish_entry)             \
  X(archive_write_close)                    \
  X(archive_entry_new)                      \
  X(archive_entry_free)                     \
  X(archive_entry_set_pathname)             \
  X(archive_entry_set_filetype)             \
  X(archive_entry_set_perm)                 \
  X(archive_entry_set_size)                 \
  X(archive_entry_set_mtime)                \
  X(archive_entry_set_uid)                  \
  X(archive_entry_set_gid)                  \
  X(archive_entry_set_uname)                \
  X(archive_entry_set_gname)                \
  X(archive_read_new)                       \
  X(archive_read_support_format_tar)        \
  X(archive_read_open)                      \
  X(archive_read_next_header)               \
  X(archive_read_data_block)                \
  X(archive_read_data_skip)                 \
  X(archive_read_free)                      \
  X(archive_entry_pathname)                 \
  X(archive_entry_symlink)                  \
  X(archive_entry_hardlink)                 \
  X(archive_entry_filetype)                 \
  X(archive_entry_perm)                     \
  X(archive_entry_size)                     \
  X(archive_entry_size_is_set)              \
  X(archive_entry_mtime)                    \
  X(archive_entry_mtime_nsec)               \
  X(archive_entry_mtime_is_set)

struct Table {
#define ZW_ARCHIVE_FIELD(name) decltype(&::name) name = nullptr;
  ZW_ARCHIVE_FUNCTIONS(ZW_ARCHIVE_FIELD)
#undef ZW_ARCHIVE_FIELD
};

// Loads libarchive and fills the table on the first call; every call returns the same outcome.
// A missing library is an error naming the Debian package.
Result<const Table*> table();

}  // namespace zw::archive_lib
