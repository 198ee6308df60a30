#pragma once
// A hermetic stand-in for the process around a local command: a temporary home, an environment
// map the code reads instead of the real one, and printers that keep what they print. Including it
// also keeps the machine's proxy settings out of the binary's tests (proxy_free_environment.h).
#include <sys/stat.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "client/credentials.h"
#include "output/output.h"
#include "platform/folders.h"
#include "support/proxy_free_environment.h"
#include "support/temp_home.h"

namespace zw::test {

class LocalEnv {
 public:
  LocalEnv() {
    vars_->emplace("HOME", home.path().string());
    vars_->emplace("XDG_CONFIG_HOME", home.config_dir().string());
    vars_->emplace("XDG_DATA_HOME", home.data_dir().string());
  }

  void set(const std::string& name, const std::string& value) { (*vars_)[name] = value; }
  void unset(const std::string& name) { vars_->erase(name); }

  env::Lookup lookup() const {
    auto vars = vars_;
    return [vars](const char* name) -> std::optional<std::string> {
      auto it = vars->find(name);
      if (it == vars->end()) return std::nullopt;
      return it->second;
    };
  }
  platform::KnownFolders folders() const {
    return platform::KnownFolders(lookup(), [] { return std::optional<std::string>{}; });
  }
  CredentialSources sources() const {
    return CredentialSources{lookup(), folders(), home.path() / "no-container-key"};
  }

  std::filesystem::path config_file() const { return home.app_config_dir() / "config.json"; }
  std::optional<std::string> config_text() const { return read_file(config_file()); }
  void write_config(std::string_view text) const { home.write(config_file(), text); }

  // A fresh pair of captured streams in the given mode.
  struct Capture {
    output::MemorySink out, err;
    output::Printer printer;
    explicit Capture(bool json) : printer(out, err, json) {}
  };
  std::unique_ptr<Capture> capture(bool json = true) const { return std::make_unique<Capture>(json); }

  TempHome home;

 private:
  std::shared_ptr<std::map<std::string, std::string>> vars_ = std::make_shared<std::map<std::string, std::string>>();
};

inline unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace zw::test
