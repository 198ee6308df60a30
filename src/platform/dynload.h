#pragma once
// Loading of the heavy C libraries (libcurl, OpenSSL, libarchive, ICU) on first use,
// so that a run pays only for the libraries it needs.
#include "support/error.h"

namespace zw::dynload {

// dlopen()s `soname`; failure is an ordinary error naming the Debian package to install.
Result<void*> open_library(const char* soname, const char* debian_package);

// Looks up `name` in `handle`; failure names the symbol and the library.
Result<void*> find_symbol(void* handle, const char* name, const char* soname);

}  // namespace zw::dynload
