/*
 * Makes a uniquely named folder, lays out the home's subfolders in it, and deletes the whole tree
 * when the object goes. The member read and write resolve a path against that root, then hand over
 * to the free whole-file helpers. Failures while making the folder or writing throw, a failed read
 * gives nullopt, and cleanup collects filesystem errors in an error code.
 */
#include "temp_home.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace zw::test {

namespace {
std::filesystem::path make_temp_folder() {
  // The parent test process's TMPDIR (ctest may set one), else /tmp.
  const char* base = std::getenv("TMPDIR");
  // An unset, empty or relative TMPDIR falls back to /tmp.
  std::string templ = (base != nullptr && base[0] == '/') ? base : "/tmp";
  templ += "/zorv-test-XXXXXX";
  // mkdtemp replaces the X's in place, so `templ` holds the real folder name afterwards.
  if (mkdtemp(templ.data()) == nullptr) {
    throw std::runtime_error("TempHome: mkdtemp failed: " + std::string(std::strerror(errno)));
  }
  // Resolve links (e.g. /tmp as a link) so paths the program prints compare equal.
  return std::filesystem::canonical(templ);
}
}  // namespace

// root_ is set before the body runs, which the folder getters below depend on.
TempHome::TempHome() : root_(make_temp_folder()) {
  for (const auto& dir : {config_dir(), data_dir(), cache_dir(), tmp_dir()}) {
    std::filesystem::create_directories(dir);
  }
}

TempHome::~TempHome() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable before removing.
  for (auto it = std::filesystem::recursive_directory_iterator(
           root_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Each folder is opened up before the iterator steps into it. Links are skipped because
    // permissions() follows them and would change a target outside the home.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::remove_all(root_, ec);
}

std::vector<std::pair<std::string, std::string>> TempHome::environment() const {
  return {
      {"HOME", root_.string()},
      {"XDG_CONFIG_HOME", config_dir().string()},
      {"XDG_DATA_HOME", data_dir().string()},
      {"XDG_CACHE_HOME", cache_dir().string()},
      {"TMPDIR", tmp_dir().string()},
  };
}

std::filesystem::path TempHome::resolve(const std::filesystem::path& file) const {
  return file.is_absolute() ? file : root_ / file;
}

std::filesystem::path TempHome::write(const std::filesystem::path& file, std::string_view content) const {
  auto full = resolve(file);
  write_file(full, content);
  return full;
}

std::optional<std::string> TempHome::read(const std::filesystem::path& file) const {
  return read_file(resolve(file));
}

std::optional<std::string> read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream all;
  all << in.rdbuf();
  // Only the input stream is checked: copying an empty file sets the fail bit on `all`, yet should
  // return an empty string.
  if (in.bad()) return std::nullopt;
  return std::move(all).str();
}

void write_file(const std::filesystem::path& file, std::string_view content) {
  // A bare file name has no parent folder to make.
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing flushes the buffer, so the check after it also catches a late write error.
  out.close();
  if (!out) throw std::runtime_error("write_file: cannot write " + file.string());
}

}  // namespace zw::test
