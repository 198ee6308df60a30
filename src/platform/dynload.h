#pragma once
// Loading of the heavy C libraries (libcurl, OpenSSL, libarchive, ICU) on first use,
// so that a run pays only for the libraries it needs.
#include <atomic>
#include <mutex>
#include <optional>
#include <span>

#include "support/error.h"

namespace zw::dynload {

// dlopen()s `soname`; failure is an ordinary error naming the Debian package to install.
Result<void*> open_library(const char* soname, const char* debian_package);

// Looks up `name` in `handle`; failure names the symbol and the library.
Result<void*> find_symbol(void* handle, const char* name, const char* soname);

// One entry of a library's function table: the symbol's name and the typed pointer it fills.
struct Slot {
  const char* name;
  void* field;
  void (*store)(void* field, void* sym);
};

template <class Fn>
Slot slot(const char* name, Fn*& field) {
  return {name, &field, [](void* f, void* sym) { *static_cast<Fn**>(f) = reinterpret_cast<Fn*>(sym); }};
}

// Looks up every slot's symbol in `handle`, in order, and fills its pointer; stops at the
// first missing one.
Result<void> fill(void* handle, const char* soname, std::span<const Slot> slots);

// Runs a library's loader once per process and remembers its outcome, so every later caller
// gets the same table or the same error without trying again.
class LoadOnce {
 public:
  Result<void> run(Result<void> (*load)());
  bool loaded() const { return loaded_.load(std::memory_order_acquire); }

 private:
  std::once_flag once_;
  std::atomic<bool> loaded_{false};
  std::optional<Error> error_;
};

}  // namespace zw::dynload
