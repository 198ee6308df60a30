/*
 * Writes, moves and opens files below a root folder by descriptor, so that a path is never
 * resolved again as a whole once its folders are open. For each request open_parent splits off the
 * last name and folder turns the rest into a descriptor, from the opened_ cache or one component
 * at a time; the final step then works on the bare name inside that descriptor. begin_file hands
 * its caller a TreeFile with its own folder descriptor, which is written and then committed.
 * Failures carry an errno, and kRefused among them marks a refusal.
 */
#include "platform/tree_write.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/disk_sync.h"
#include "platform/stop_point.h"
#include "platform/temp.h"

namespace zw::platform {

namespace {

// The errno that marks a refusal; the kernel's own word for "a link where none may be".
constexpr int kRefused = ELOOP;
// Tested once before a walk, so a deep path can take the cache past this number by its own depth.
constexpr std::size_t kMaxOpenFolders = 64;
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

Error refused(const std::filesystem::path& at, std::string_view why) {
  Error e = Error::format("{}: {}", path_text(at), why);
  e.set_sys_errno(kRefused);
  return e;
}

Error sys(int err, const std::filesystem::path& at) {
  Error e = Error::from_errno(err, path_text(at));
  e.set_sys_errno(err);
  return e;
}

// Six characters for a fresh temporary name.
std::string random_tail() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char raw[6];
  std::size_t got = 0;
  while (got < sizeof raw) {
    ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  std::string out(6, 'A');
  // sizeof counts the closing NUL, hence the minus one: 62 characters remain, and a byte of 65
  // gives 65 % 62 = 3, a 'D'.
  for (std::size_t i = 0; i < 6; ++i) out[i] = kChars[raw[i] % (sizeof kChars - 1)];
  return out;
}

// Opens one folder `name` inside `at`, never following a link; makes it first when asked.
int open_child_folder(int at, const std::string& name, bool create, const std::filesystem::path& shown, Error& err) {
  // A folder that mkdirat made, or found already there, is not taken on trust: the next round
  // opens it with the same flags. The limit ends the loop with EAGAIN if the name keeps vanishing
  // between the two calls.
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = ::openat(at, name.c_str(), kDirFlags);
    if (fd >= 0) return fd;
    const int open_err = errno;
    struct stat st {};
    // The failed open is explained by looking at the name itself. A real folder here means the
    // open failed for another reason, such as missing permission, so the errno saved before
    // fstatat is the one reported.
    if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) err = refused(shown, "a symbolic link stands in the way");
      else if (!S_ISDIR(st.st_mode)) err = refused(shown, "not a folder");
      else err = sys(open_err, shown);
      return -1;
    }
    const int stat_err = errno;
    if (stat_err != ENOENT || !create) {
      err = sys(stat_err, shown);
      return -1;
    }
    // Made here, or by someone else just now: opened (and judged) again either way.
    StopPoint step("make-folder", shown);
    if (::mkdirat(at, name.c_str(), 0777) != 0 && errno != EEXIST) {
      err = sys(errno, shown);
      return -1;
    }
  }
  err = sys(EAGAIN, shown);
  return -1;
}

}  // namespace

bool is_refused_path(const Error& e) { return e.sys_errno() == kRefused; }

// ---- TreeFile

TreeFile& TreeFile::operator=(TreeFile&& o) noexcept {
  if (this != &o) {
    // The temporary this object still holds must go before its names are overwritten, or nothing
    // would remember to remove it.
    discard();
    folder_ = std::move(o.folder_);
    fd_ = std::move(o.fd_);
    temp_ = std::move(o.temp_);
    name_ = std::move(o.name_);
    shown_ = std::move(o.shown_);
    mode_ = o.mode_;
    replaces_ = o.replaces_;
    remove_first_ = o.remove_first_;
  }
  return *this;
}

TreeFile::~TreeFile() { discard(); }

void TreeFile::discard() {
  fd_.reset();
  // Needs folder_ still open, so the folder is released afterwards. An empty temp_ means there is
  // nothing to remove, which makes a second call harmless.
  if (folder_ && !temp_.empty()) (void)::unlinkat(folder_.get(), temp_.c_str(), 0);
  folder_.reset();
  temp_.clear();
}

Result<void> TreeFile::write(std::string_view bytes) {
  if (!fd_) return Error("the temporary file is closed");
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys(errno, shown_);
    }
    // A write may take fewer bytes than offered: if 4 of 10 are taken, the loop goes on with the
    // last 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> TreeFile::commit(bool sync) {
  StopPoint step("commit", shown_);
  if (!fd_) return Error("the temporary file is closed");
  // The errno arrives by value, so the close and unlink inside discard cannot change what is
  // reported. discard leaves shown_ alone, so the message still has its path.
  auto fail = [this](int err) -> Error {
    discard();
    return sys(err, shown_);
  };
  // The temporary was created with 0600; the final bits are set before the rename, so the
  // destination never appears with the wrong ones. fchmod ignores the umask, which begin_file has
  // already applied.
  if (::fchmod(fd_.get(), static_cast<mode_t>(mode_)) != 0) return fail(errno);
  if (int err = sync ? sync_to_disk(fd_.get()) : 0; err != 0) return fail(err);
  // An error that shows up only at close must stop the commit here, while the old file is still in
  // place.
  if (int err = fd_.close_checked(); err != 0) return fail(err);
  if (replaces_ && remove_first_) {
    // The old file goes first: a rename over a file would make the file system write the new
    // one out at once. A stop in between leaves the name empty, which the next run fills.
    StopPoint removal("remove-replaced", shown_);
    (void)::unlinkat(folder_.get(), name_.c_str(), 0);
  }
  if (::renameat(folder_.get(), temp_.c_str(), folder_.get(), name_.c_str()) != 0) return fail(errno);
  // The temporary name no longer exists, so it is forgotten before the destructor's discard could
  // unlink it.
  temp_.clear();
  folder_.reset();
  return {};
}

// ---- Tree

Result<Tree> Tree::open(const std::filesystem::path& root) {
  Tree t;
  t.root_ = root;
  // Unlike the folders below it, the root is opened without O_NOFOLLOW, so it may itself be a
  // link. An empty root means the current directory.
  t.root_fd_.reset(::open(root.empty() ? "." : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!t.root_fd_) return sys(errno, root);
  t.umask_ = current_umask();
  return t;
}

// The descriptor returned belongs to the tree. A later call may empty the cache and close it, so
// use it at once or duplicate it, as begin_file does.
Result<int> Tree::folder(std::string_view rel, bool create) {
  if (rel.empty()) return root_fd_.get();
  if (auto it = opened_.find(std::string(rel)); it != opened_.end()) return it->second.get();
  // Judged whole before any folder is made.
  for (std::size_t i = 0; i <= rel.size();) {
    // The loop runs while i <= size so that a trailing slash is caught: in "a/b/" the last round
    // starts at 4 and finds an empty component, which is refused.
    std::size_t j = rel.find('/', i);
    if (j == std::string_view::npos) j = rel.size();
    const std::string_view c = rel.substr(i, j - i);
    if (c.empty() || c == "." || c == "..") return refused(root_ / std::string(rel), "not a plain name");
    i = j + 1;
  }
  // The nearest folder above that is open already, then one component at a time.
  std::size_t start = 0;
  int at = root_fd_.get();
  // For "a/b/c" this tries "a/b", then "a". If only "a" is open, start becomes 2 and the walk
  // below opens "b" and "c".
  for (std::size_t cut = rel.rfind('/'); cut != std::string_view::npos && cut > 0; cut = rel.rfind('/', cut - 1)) {
    if (auto it = opened_.find(std::string(rel.substr(0, cut))); it != opened_.end()) {
      at = it->second.get();
      start = cut + 1;
      break;
    }
  }
  if (opened_.size() >= kMaxOpenFolders) {
    // `at` may be one of them: keep its descriptor alive across the clear.
    UniqueFd keep;
    if (at != root_fd_.get()) keep.reset(::dup(at));
    opened_.clear();
    if (keep) {
      at = keep.get();
      // start - 1 is the length of the prefix found above: with start 2 in "a/b/c" the key is "a"
      // again.
      opened_.emplace(std::string(rel.substr(0, start == 0 ? 0 : start - 1)), std::move(keep));
    }
  }
  while (start <= rel.size()) {
    std::size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    const std::string name(rel.substr(start, end - start));
    const std::string prefix(rel.substr(0, end));
    Error err;
    UniqueFd fd(open_child_folder(at, name, create, root_ / prefix, err));
    if (!fd) return err;
    at = fd.get();
    opened_.insert_or_assign(prefix, std::move(fd));
    start = end + 1;
  }
  return at;
}

// "a/b/c.txt" gives the name "c.txt" and the folder "a/b"; without a slash the folder is the root.
// The name is judged before folder can create anything.
Result<int> Tree::open_parent(std::string_view rel, bool create, std::string& name) {
  const std::size_t slash = rel.rfind('/');
  name = std::string(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
  if (name.empty() || name == "." || name == "..") return refused(root_ / std::string(rel), "not a plain name");
  return folder(slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash), create);
}

void Tree::sweep_parent_of(std::string_view rel) {
  if (sweep_.empty()) return;
  const std::size_t slash = rel.rfind('/');
  std::string parent(slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash));
  // insert reports true only for a parent not seen before, so each folder is swept at most once
  // per tree.
  if (swept_.insert(parent).second)
    for (const std::string& s : sweep_)
      (void)sweep_orphan_temps(parent.empty() ? root_ : root_ / parent, s, [&](std::string_view name) {
        // listed_ expects paths from the root, so "x" found in "a/b" is asked for as "a/b/x".
        // Without a listing no name is held back.
        return listed_ && listed_(parent.empty() ? std::string(name) : parent + "/" + std::string(name));
      });
}

Result<TreeFile> Tree::begin_file(std::string_view rel, std::string_view suffix) {
  TreeFile f;
  f.shown_ = root_ / std::string(rel);
  const int at = ZW_TRY(open_parent(rel, true, f.name_));
  struct stat st {};
  if (::fstatat(at, f.name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return refused(f.shown_, "a symbolic link stands in the way");
    // With a umask of 022 a new file gets 0644. Anything else that is not a regular file also
    // takes this mode, but a folder standing there makes the rename in commit fail.
    f.mode_ = S_ISREG(st.st_mode) ? (st.st_mode & 0777) : (0666 & ~umask_);
    f.replaces_ = S_ISREG(st.st_mode);
    f.remove_first_ = remove_replaced_first_;
  } else if (errno == ENOENT) {
    f.mode_ = 0666 & ~umask_;
  } else {
    return sys(errno, f.shown_);
  }
  // A descriptor of its own keeps the TreeFile usable after the cache is emptied or the tree is
  // gone.
  f.folder_.reset(::dup(at));
  if (!f.folder_) return sys(errno, f.shown_);
  sweep_parent_of(rel);
  const std::string prefix = temp_name_prefix(f.name_, suffix);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = prefix + random_tail();
    // O_EXCL refuses any name already present, links included; only that case is worth another
    // random tail.
    int fd = ::openat(at, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      f.fd_.reset(fd);
      f.temp_ = std::move(temp);
      return f;
    }
    if (errno != EEXIST) return sys(errno, root_ / std::string(rel).append(".").append(suffix));
  }
  return sys(EEXIST, f.shown_);
}

Result<void> Tree::write_file(std::string_view rel, std::string_view bytes, std::string_view suffix) {
  TreeFile f = ZW_TRY(begin_file(rel, suffix));
  ZW_TRY_VOID(f.write(bytes));
  return f.commit(false);
}

Result<void> Tree::move_in(std::string_view rel, const std::filesystem::path& from) {
  std::string name;
  const std::filesystem::path shown = root_ / std::string(rel);
  const int at = ZW_TRY(open_parent(rel, true, name));
  struct stat st {};
  if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // Checked before the rename, which would replace the link without a word.
    if (S_ISLNK(st.st_mode)) return refused(shown, "a symbolic link stands in the way");
    struct stat src {};
    if (::lstat(from.c_str(), &src) != 0) return sys(errno, from);
    if (S_ISDIR(src.st_mode) != S_ISDIR(st.st_mode)) return refused(shown, "not a folder");
  } else if (errno != ENOENT) {
    return sys(errno, shown);
  }
  sweep_parent_of(rel);
  StopPoint step("move-in", shown);
  if (::renameat(AT_FDCWD, from.c_str(), at, name.c_str()) != 0) return sys(errno, shown);
  return {};
}

Result<UniqueFd> Tree::open_file(std::string_view rel) {
  std::string name;
  const std::filesystem::path shown = root_ / std::string(rel);
  const int at = ZW_TRY(open_parent(rel, false, name));
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer, and O_NOCTTY keeps a
  // terminal from becoming the controlling one; both are then turned away by the file type test.
  UniqueFd fd(::openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) {
    if (errno == ELOOP) return refused(shown, "a symbolic link stands in the way");
    return sys(errno, shown);
  }
  struct stat st {};
  // The type is read from the open descriptor, so the file judged is the file returned even if the
  // name changes meanwhile.
  if (::fstat(fd.get(), &st) != 0) return sys(errno, shown);
  if (!S_ISREG(st.st_mode)) return refused(shown, "not a regular file");
  return fd;
}

}  // namespace zw::platform
