#include "platform/temp.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/folders.h"
#include "platform/stop_point.h"

namespace zw::platform {

namespace {

// Removes `name` inside the open folder `dirfd`; returns 0 or an errno value.
int remove_at(int dirfd, const char* name) {
  StopPoint step("remove", name);
  if (::unlinkat(dirfd, name, 0) == 0 || errno == ENOENT) return 0;
  if (errno != EISDIR && errno != EPERM) return errno;
  UniqueFd fd(::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd && errno == EACCES) {
    // A folder we may not list but own: make it listable, then empty it.
    if (::fchmodat(dirfd, name, 0700, 0) == 0)
      fd.reset(::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!fd) return errno == ENOENT ? 0 : errno;
  DIR* dir = ::fdopendir(fd.get());
  if (!dir) return errno;
  fd.release();
  int first_error = 0;
  while (true) {
    errno = 0;
    dirent* e = ::readdir(dir);
    if (!e) {
      if (errno != 0 && first_error == 0) first_error = errno;
      break;
    }
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    int r = remove_at(::dirfd(dir), e->d_name);
    if (r != 0 && first_error == 0) first_error = r;
  }
  ::closedir(dir);
  if (first_error != 0) return first_error;
  if (::unlinkat(dirfd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) return errno;
  return 0;
}

constexpr std::size_t kMaxNameBytes = 255;
constexpr std::string_view kMarker = ".zorv-";
constexpr std::size_t kRandomChars = 6;  // mkstemp's XXXXXX

bool is_random_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string beside_template(const std::filesystem::path& target, std::string_view suffix) {
  std::filesystem::path parent = target.parent_path();
  std::string t = parent.empty() ? std::string() : parent.native();
  if (!t.empty() && t.back() != '/') t += '/';
  t += temp_name_prefix(target.filename().native(), suffix);
  t.append(kRandomChars, 'X');
  return t;
}

}  // namespace

std::string temp_name_prefix(std::string_view target_name, std::string_view suffix) {
  std::string tail;
  tail.reserve(kMarker.size() + suffix.size() + 1);
  tail.append(kMarker);
  tail.append(suffix);
  tail += '-';
  const std::size_t room = kMaxNameBytes - std::min(kMaxNameBytes, tail.size() + kRandomChars);
  std::string_view stem = target_name;
  if (stem.size() > room) {
    std::size_t cut = room;
    // Back up over UTF-8 continuation bytes so the shortened name is still whole characters.
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem = stem.substr(0, cut);
  }
  std::string out(stem);
  out += tail;
  return out;
}

bool is_temp_name(std::string_view file_name) {
  const std::size_t at = file_name.rfind(kMarker);
  if (at == std::string_view::npos) return false;
  std::string_view rest = file_name.substr(at + kMarker.size());
  // `<suffix>-XXXXXX`: a suffix of lower-case letters, digits and hyphens, then six random characters.
  if (rest.size() < kRandomChars + 2 || rest[rest.size() - kRandomChars - 1] != '-') return false;
  std::string_view random = rest.substr(rest.size() - kRandomChars);
  std::string_view suffix = rest.substr(0, rest.size() - kRandomChars - 1);
  if (!std::all_of(random.begin(), random.end(), is_random_char)) return false;
  return std::all_of(suffix.begin(), suffix.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

std::chrono::system_clock::time_point run_start_time() {
  static const std::chrono::system_clock::time_point start = std::chrono::system_clock::now();
  return start;
}

std::size_t sweep_orphan_temps(const std::filesystem::path& folder, std::string_view suffix,
                               std::chrono::system_clock::time_point older_than) {
  UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return 0;
  DIR* listing = ::fdopendir(::dup(dir.get()));
  if (listing == nullptr) return 0;
  const std::string marker = std::string(kMarker) + std::string(suffix) + "-";
  std::vector<std::string> candidates;
  while (const dirent* entry = ::readdir(listing)) {
    std::string_view name(entry->d_name);
    if (!is_temp_name(name)) continue;
    const std::size_t at = name.rfind(marker);
    if (at != std::string_view::npos && at + marker.size() + kRandomChars == name.size())
      candidates.emplace_back(name);
  }
  ::closedir(listing);
  const auto limit = std::chrono::duration_cast<std::chrono::nanoseconds>(older_than.time_since_epoch()).count();
  std::size_t removed = 0;
  for (const std::string& name : candidates) {
    struct stat st {};
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // To the nanosecond: a run stopped a moment ago, in the same second, is still older.
    if (static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec >= static_cast<long long>(limit))
      continue;
    if (remove_at(dir.get(), name.c_str()) == 0) ++removed;
  }
  return removed;
}


Result<void> remove_tree(const std::filesystem::path& path) {
  std::filesystem::path parent = path.parent_path();
  std::filesystem::path name = path.filename();
  if (name.empty() || name == "." || name == "..")
    return Error::format("removing {}: not a removable name", path_text(path));
  UniqueFd dir(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    if (errno == ENOENT) return {};
    {
      const int saved = errno;
      return Error::from_errno(saved, fmt::format("removing {}", path_text(path)));
    }
  }
  if (int r = remove_at(dir.get(), name.c_str()); r != 0)
    return Error::from_errno(r, fmt::format("removing {}", path_text(path)));
  return {};
}

// ---- TempFolder

Result<TempFolder> TempFolder::make(std::string templ) {
  StopPoint step("make-folder", templ);
  if (!::mkdtemp(templ.data())) {
    int err = errno;
    return Error::from_errno(err, fmt::format("creating a temporary folder {}", path_text(templ)));
  }
  TempFolder f;
  f.path_ = std::move(templ);
  return f;
}

TempFolder& TempFolder::operator=(TempFolder&& o) noexcept {
  if (this != &o) {
    (void)remove();
    path_ = std::exchange(o.path_, {});
  }
  return *this;
}

TempFolder::~TempFolder() { (void)remove(); }

Result<TempFolder> TempFolder::create(std::string_view prefix) { return create_in(temp_folder(), prefix); }

Result<TempFolder> TempFolder::create_in(const std::filesystem::path& parent, std::string_view prefix) {
  std::string templ = (parent / std::string(prefix)).native();
  templ += "XXXXXX";
  return make(std::move(templ));
}

Result<TempFolder> TempFolder::create_beside(const std::filesystem::path& target, std::string_view suffix) {
  return make(beside_template(target, suffix));
}

Result<void> TempFolder::rename_to(const std::filesystem::path& target) {
  if (path_.empty()) return Error("no temporary folder to rename");
  mode_t mode = static_cast<mode_t>(0777 & ~current_umask());
  if (::chmod(path_.c_str(), mode) != 0) {
    const int saved = errno;
    return Error::from_errno(saved, fmt::format("setting the mode of {}", path_text(path_)));
  }
  StopPoint step("rename-folder", target);
  if (::rename(path_.c_str(), target.c_str()) != 0) {
    const int saved = errno;
    return Error::from_errno(saved, fmt::format("renaming {} to {}", path_text(path_), path_text(target)));
  }
  path_.clear();
  return {};
}

Result<void> TempFolder::remove() {
  if (path_.empty()) return {};
  auto r = remove_tree(path_);
  if (r) path_.clear();
  return r;
}

// ---- TempFile

TempFile& TempFile::operator=(TempFile&& o) noexcept {
  if (this != &o) {
    discard();
    fd_ = std::move(o.fd_);
    path_ = std::exchange(o.path_, {});
  }
  return *this;
}

TempFile::~TempFile() { discard(); }

void TempFile::discard() {
  fd_.reset();
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

Result<TempFile> TempFile::create_beside(const std::filesystem::path& target, std::string_view suffix) {
  std::string templ = beside_template(target, suffix);
  StopPoint step("make-file", templ);
  int fd = ::mkostemp(templ.data(), O_CLOEXEC);
  if (fd < 0) {
    const int saved = errno;
    return Error::from_errno(saved, fmt::format("creating a temporary file {}", path_text(templ)));
  }
  TempFile f;
  f.fd_.reset(fd);
  f.path_ = std::move(templ);
  return f;
}

Result<void> TempFile::write(std::string_view bytes) {
  if (!fd_) return Error("the temporary file is closed");
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      {
        const int saved = errno;
        return Error::from_errno(saved, fmt::format("writing {}", path_text(path_)));
      }
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> TempFile::set_mode(unsigned mode) {
  if (::fchmod(fd_.get(), static_cast<mode_t>(mode)) != 0) {
    const int saved = errno;
    return Error::from_errno(saved, fmt::format("setting the mode of {}", path_text(path_)));
  }
  return {};
}

Result<void> TempFile::commit_to(const std::filesystem::path& target) { return commit(target, true); }

Result<void> TempFile::commit_to_unsynced(const std::filesystem::path& target) { return commit(target, false); }

Result<void> TempFile::commit(const std::filesystem::path& target, bool sync) {
  StopPoint step("commit", target);
  auto fail = [this](int err, const std::string& what) -> Error {
    fd_.reset();
    ::unlink(path_.c_str());
    path_.clear();
    return Error::from_errno(err, what);
  };
  if (!fd_) return Error("the temporary file is closed");
  while (sync && ::fsync(fd_.get()) != 0) {
    int err = errno;
    if (err != EINTR) return fail(err, fmt::format("flushing {}", path_text(path_)));
  }
  if (int err = fd_.close_checked(); err != 0) return fail(err, fmt::format("closing {}", path_text(path_)));
  if (::rename(path_.c_str(), target.c_str()) != 0) {
    int err = errno;
    return fail(err, fmt::format("renaming {} to {}", path_text(path_), path_text(target)));
  }
  path_.clear();
  return {};
}

}  // namespace zw::platform
