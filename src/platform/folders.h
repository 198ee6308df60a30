#pragma once
// Known folders: home, roaming and local application data, the program's own folders under
// them, and the system temporary folder.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/env.h"
#include "support/error.h"

namespace zw::platform {

// The folder name the program uses under each application-data folder.
inline constexpr const char* kProgramFolderName = "zorv-wiki";

// The home folder from the password database (nothing when there is no entry).
std::optional<std::string> password_database_home();

class KnownFolders {
 public:
  using PasswordHome = std::function<std::optional<std::string>()>;

  // Reads the process environment and the password database.
  KnownFolders();
  // Reads through the given seams (tests).
  KnownFolders(env::Lookup env, PasswordHome password_home);

  // $HOME when set and not empty, else the password database's entry for this user.
  Result<std::filesystem::path> home() const;
  // $XDG_CONFIG_HOME when set and absolute, else home/.config.
  Result<std::filesystem::path> roaming_app_data() const;
  // $XDG_DATA_HOME when set and absolute, else home/.local/share.
  Result<std::filesystem::path> local_app_data() const;
  // roaming_app_data()/zorv-wiki and local_app_data()/zorv-wiki.
  Result<std::filesystem::path> roaming_program_folder() const;
  Result<std::filesystem::path> local_program_folder() const;
  // $TMPDIR when set and absolute, else /tmp.
  std::filesystem::path temp() const;

 private:
  Result<std::filesystem::path> xdg_or_home(const char* variable, const char* under_home) const;

  env::Lookup env_;
  PasswordHome password_home_;
};

// The system temporary folder of the process environment.
std::filesystem::path temp_folder();

}  // namespace zw::platform
