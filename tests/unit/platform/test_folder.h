/*
 * Gives tests a real folder on disk and helpers to fill and inspect it. Paths built from a Scratch
 * are of use only while that object lives, because the TempFolder it owns goes with it.
 */
#pragma once
// A scratch folder per test, removed afterwards, and small file helpers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/temp.h"

namespace zw::platform::test {

class Scratch {
 public:
  Scratch() {
    auto f = TempFolder::create("zorv-platform-test-");
    if (!f) ADD_FAILURE() << f.error().text();
    folder_ = std::move(*f);
  }
  const std::filesystem::path& path() const { return folder_.path(); }
  std::filesystem::path operator/(const std::string& name) const { return folder_.path() / name; }

 private:
  TempFolder folder_;
};

inline void write_text(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// lstat looks at a link itself, not at its target. The failure value 0xFFFF has bits outside
// 07777, so a missing file can never compare equal to a real mode.
inline unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0xFFFF;
  return st.st_mode & 07777;
}

// Names in `folder`, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// Sets the umask for one test and puts the old one back.
class UmaskGuard {
 public:
  // umask() returns the mask it replaces, which is the value kept for the destructor. The mask
  // belongs to the whole process, not to one thread.
  explicit UmaskGuard(mode_t m) : old_(::umask(m)) {}
  ~UmaskGuard() { ::umask(old_); }

 private:
  mode_t old_;
};

}  // namespace zw::platform::test
