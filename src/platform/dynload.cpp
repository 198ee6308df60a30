/*
 * Opens shared libraries, resolves their symbols into typed slots and remembers the outcome of a
 * one-time load. The handle is not closed here, even when a symbol is missing.
 */
#include "platform/dynload.h"

#include <dlfcn.h>

namespace zw::dynload {

Result<void*> open_library(const char* soname, const char* debian_package) {
  // RTLD_NOW makes an unresolved function fail here instead of at some later call; RTLD_LOCAL
  // keeps the library's symbols out of lookups by libraries loaded later.
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return Error::format("cannot load {} ({}); install the Debian package {}", soname,
                         why ? why : "not found", debian_package);
  }
  return handle;
}

Result<void*> find_symbol(void* handle, const char* name, const char* soname) {
  ::dlerror();
  void* sym = ::dlsym(handle, name);
  if (!sym) return Error::format("{} has no symbol {}", soname, name);
  return sym;
}

Result<void> fill(void* handle, const char* soname, std::span<const Slot> slots) {
  for (const Slot& s : slots) {
    void* sym = ZW_TRY(find_symbol(handle, s.name, soname));
    s.store(s.field, sym);
  }
  return ok();
}

Result<void> LoadOnce::run(Result<void> (*load)()) {
  std::call_once(once_, [&] {
    auto r = load();
    if (r) {
      loaded_.store(true, std::memory_order_release);
    } else {
      error_ = std::move(r).error();
    }
  });
  // call_once makes concurrent callers wait until the loader has finished, so error_ can be read
  // here without a lock.
  if (error_) return *error_;
  return ok();
}

}  // namespace zw::dynload
