/*
 * Works out per-user folders from environment variables with fallbacks; it only builds paths and
 * neither creates nor checks a folder. The program folders build on the application-data folders,
 * which fall back to home(), which falls back to the password database. Both lookups are functions
 * held by the object and called again on each request, so nothing is cached.
 */
#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace zw::platform {

std::optional<std::string> password_database_home() {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no size, and 4096 is the starting size then.
  std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 4096);
  // ERANGE means the entry did not fit, so the buffer doubles; starting from 4096, the eighth and
  // last try has 524288 bytes.
  for (int tries = 0; tries < 8; ++tries) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
    if (rc == ERANGE) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || !found || !found->pw_dir || !*found->pw_dir) return std::nullopt;
    // pw_dir points into `buf`, so the text must be copied before returning.
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

KnownFolders::KnownFolders() : KnownFolders(env::process_lookup(), password_database_home) {}

KnownFolders::KnownFolders(env::Lookup env, PasswordHome password_home)
    : env_(std::move(env)), password_home_(std::move(password_home)) {}

Result<std::filesystem::path> KnownFolders::home() const {
  if (auto h = env_("HOME"); h && !h->empty()) return std::filesystem::path(*h);
  if (auto h = password_home_()) return std::filesystem::path(*h);
  return Error("cannot find the home folder: HOME is not set and the password database has no entry");
}

Result<std::filesystem::path> KnownFolders::xdg_or_home(const char* variable, const char* under_home) const {
  // A relative value counts as unset, since it would otherwise depend on the current folder.
  if (auto v = env_(variable); v && !v->empty() && v->front() == '/') return std::filesystem::path(*v);
  auto h = home();
  if (!h) return std::move(h).context("finding the folder for {}", variable);
  return *h / under_home;
}

Result<std::filesystem::path> KnownFolders::roaming_app_data() const {
  return xdg_or_home("XDG_CONFIG_HOME", ".config");
}

Result<std::filesystem::path> KnownFolders::local_app_data() const {
  return xdg_or_home("XDG_DATA_HOME", ".local/share");
}

Result<std::filesystem::path> KnownFolders::roaming_program_folder() const {
  return ZW_TRY(roaming_app_data()) / kProgramFolderName;
}

Result<std::filesystem::path> KnownFolders::local_program_folder() const {
  return ZW_TRY(local_app_data()) / kProgramFolderName;
}

std::filesystem::path KnownFolders::temp() const {
  if (auto v = env_("TMPDIR"); v && !v->empty() && v->front() == '/') return std::filesystem::path(*v);
  return "/tmp";
}

std::filesystem::path temp_folder() { return KnownFolders().temp(); }

}  // namespace zw::platform
