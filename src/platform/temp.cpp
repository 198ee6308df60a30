#include "platform/temp.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/folders.h"

namespace zw::platform {

namespace {

// Removes `name` inside the open folder `dirfd`; returns 0 or an errno value.
int remove_at(int dirfd, const char* name) {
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

std::string beside_template(const std::filesystem::path& target, std::string_view suffix) {
  std::string t = target.native();
  t += '.';
  t.append(suffix);
  t += "-XXXXXX";
  return t;
}

}  // namespace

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
