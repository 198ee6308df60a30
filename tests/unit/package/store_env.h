#pragma once
// A store in a private temporary folder: ZORVPKG_PREFIX points at it for the test's length.
#include <cstdlib>
#include <optional>
#include <string>

#include "support/process_settings.h"
#include "temp_dir.h"

namespace zw::test {

class StoreEnv {
 public:
  StoreEnv() {
    if (const char* old = std::getenv("ZORVPKG_PREFIX")) old_ = old;
    ::setenv("ZORVPKG_PREFIX", root().c_str(), 1);
    (void)settings::take_pending_hints();
  }
  ~StoreEnv() {
    if (old_) {
      ::setenv("ZORVPKG_PREFIX", old_->c_str(), 1);
    } else {
      ::unsetenv("ZORVPKG_PREFIX");
    }
    (void)settings::take_pending_hints();
  }
  StoreEnv(const StoreEnv&) = delete;
  StoreEnv& operator=(const StoreEnv&) = delete;

  std::filesystem::path root() const { return dir_.path() / "store"; }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::optional<std::string> old_;
};

}  // namespace zw::test
