#pragma once
// A temporary home, store and project folder for the install steps, with one package folder the
// test fills and a folder of fake programs first on PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/temp.h"
#include "support/temp_home.h"

namespace zw::test {

class InstallFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    keep("HOME");
    keep("ZORVPKG_PREFIX");
    keep("ZORV_WIKI_PREFIX");
    keep("PATH");
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("ZORVPKG_PREFIX", store().c_str(), 1);
    ::unsetenv("ZORV_WIKI_PREFIX");
    std::filesystem::create_directories(pkg());
    std::filesystem::create_directories(fake_bin());
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (fake_bin().string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
  }
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  const std::filesystem::path& home() const { return home_.path(); }
  std::filesystem::path project() const { return home() / "project"; }
  std::filesystem::path store() const { return project() / "zorv_modules"; }
  std::filesystem::path pkg() const { return store() / "acme" / "tool"; }
  std::filesystem::path fake_bin() const { return home() / "fake-bin"; }

  // Writes a file (its folders made) and gives it `mode`.
  static std::filesystem::path put(const std::filesystem::path& file, std::string_view content, unsigned mode = 0644) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    ::chmod(file.c_str(), mode);
    return file;
  }
  std::filesystem::path put_pkg(std::string_view rel, std::string_view content, unsigned mode = 0644) const {
    return put(pkg() / rel, content, mode);
  }
  static std::optional<std::string> read(const std::filesystem::path& file) { return read_file(file); }
  static unsigned mode_of(const std::filesystem::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0;
  }

  // A fake `sudo` that logs its arguments to <home>/sudo.log and runs them.
  void install_fake_sudo() const {
    put(fake_bin() / "sudo", "#!/bin/sh\necho \"$*\" >> '" + (home() / "sudo.log").string() + "'\nexec \"$@\"\n",
        0755);
  }
  std::string sudo_log() const { return read(home() / "sudo.log").value_or(""); }

  // Restores the variable when the test ends.
  void keep(const char* name) {
    const char* v = std::getenv(name);
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }

 private:
  TempHome home_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace zw::test
