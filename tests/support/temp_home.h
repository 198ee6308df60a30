#pragma once
// TempHome: a private temporary folder that stands in for a user's home, removed when it goes.
//
//   zw::test::TempHome home;
//   home.write(".config/zorv-wiki/config.json", "{}");   // relative to home.path(); folders made
//   home.config_dir()    // XDG_CONFIG_HOME  = <home>/.config
//   home.data_dir()      // XDG_DATA_HOME    = <home>/.local/share
//   home.cache_dir()     // XDG_CACHE_HOME   = <home>/.cache
//   home.tmp_dir()       // TMPDIR           = <home>/tmp
//   home.environment()   // those five variables (and HOME) as name/value pairs, for CliRun
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zw::test {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return root_; }
  std::filesystem::path config_dir() const { return root_ / ".config"; }
  std::filesystem::path data_dir() const { return root_ / ".local" / "share"; }
  std::filesystem::path cache_dir() const { return root_ / ".cache"; }
  std::filesystem::path tmp_dir() const { return root_ / "tmp"; }
  // The program's own folders under the XDG ones.
  std::filesystem::path app_config_dir() const { return config_dir() / "zorv-wiki"; }
  std::filesystem::path app_data_dir() const { return data_dir() / "zorv-wiki"; }

  // HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and TMPDIR pointing inside the folder.
  std::vector<std::pair<std::string, std::string>> environment() const;

  // Writes a file (relative paths are taken from the home folder), creating its folders.
  std::filesystem::path write(const std::filesystem::path& file, std::string_view content) const;
  // Reads a whole file; nullopt when it cannot be read.
  std::optional<std::string> read(const std::filesystem::path& file) const;

 private:
  std::filesystem::path resolve(const std::filesystem::path& file) const;
  std::filesystem::path root_;
};

// Whole-file helpers for tests.
std::optional<std::string> read_file(const std::filesystem::path& file);
void write_file(const std::filesystem::path& file, std::string_view content);

}  // namespace zw::test
