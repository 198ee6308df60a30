/*
 * Makes files, folders and links under unique names beside their target, renames files and folders
 * into place, and clears up what dead processes left behind. Creation and sweeping share one name
 * pattern: the builder writes the maker's process id and start time into the name, and the parser
 * reads them back to decide whether the owner still runs. TempFile and TempFolder own their path:
 * a non-empty path_ means there is something to remove, and a successful rename empties it. Trees
 * are removed through open folder descriptors rather than by full path.
 */
#include "platform/temp.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/disk_sync.h"
#include "platform/folders.h"
#include "platform/stop_point.h"

namespace zw::platform {

namespace {

// Removes `name` inside the open folder `dirfd`; returns 0 or an errno value.
int remove_at(int dirfd, const char* name) {
  StopPoint step("remove", name);
  if (::unlinkat(dirfd, name, 0) == 0 || errno == ENOENT) return 0;
  // Linux answers EISDIR when asked to unlink a folder and POSIX names EPERM, so these two lead on
  // to the folder steps; other errors are final.
  if (errno != EISDIR && errno != EPERM) return errno;
  // O_NOFOLLOW makes the open fail if a link has taken the name since the unlink attempt, so the
  // link's target is not emptied.
  UniqueFd fd(::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd && errno == EACCES) {
    // A folder we may not list but own: make it listable, then empty it.
    if (::fchmodat(dirfd, name, 0700, 0) == 0)
      fd.reset(::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!fd) return errno == ENOENT ? 0 : errno;
  DIR* dir = ::fdopendir(fd.get());
  if (!dir) return errno;
  // The DIR owns the descriptor from here and closedir closes it; keeping it in fd as well would
  // close it twice.
  fd.release();
  int first_error = 0;
  while (true) {
    // readdir returns null both at the end and on error; errno, cleared beforehand, tells the two
    // apart.
    errno = 0;
    dirent* e = ::readdir(dir);
    if (!e) {
      if (errno != 0 && first_error == 0) first_error = errno;
      break;
    }
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    int r = remove_at(::dirfd(dir), e->d_name);
    // One entry that cannot be removed does not stop the rest; the first error is kept, and the
    // folder itself then stays.
    if (r != 0 && first_error == 0) first_error = r;
  }
  ::closedir(dir);
  if (first_error != 0) return first_error;
  if (::unlinkat(dirfd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) return errno;
  return 0;
}

// Names are built and recognised with the same three constants. Changing the marker would hide
// temporaries already on disk from the sweeps, and mkstemp and mkdtemp need six X's at the end of
// their template.
constexpr std::size_t kMaxNameBytes = 255;
constexpr std::string_view kMarker = ".zorv-";
constexpr std::size_t kRandomChars = 6;  // mkstemp's XXXXXX

bool is_random_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Takes at most 19 digits: the largest such number, 9999999999999999999, is below 2^64, so the sum
// cannot overflow. Longer, empty or non-digit text gives nothing.
std::optional<unsigned long long> to_number(std::string_view digits) {
  if (!all_digits(digits) || digits.size() > 19) return std::nullopt;
  unsigned long long n = 0;
  for (char c : digits) n = n * 10 + static_cast<unsigned>(c - '0');
  return n;
}

// The start time of process `pid` in clock ticks since boot (field 22 of /proc/<pid>/stat), or
// nothing when it cannot be read; `gone` is set when the process does not exist.
std::optional<unsigned long long> process_start(long long pid, bool* gone) {
  if (gone) *gone = false;
  UniqueFd fd(::open(fmt::format("/proc/{}/stat", pid).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (gone) *gone = errno == ENOENT;
    return std::nullopt;
  }
  char buf[1024];
  const ssize_t n = ::read(fd.get(), buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  std::string_view text(buf, static_cast<std::size_t>(n));
  // The command name in parentheses may hold spaces: fields are counted after its last ")".
  const std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  text.remove_prefix(close + 1);
  int field = 2;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    std::size_t j = i;
    while (j < text.size() && text[j] != ' ' && text[j] != '\n') ++j;
    if (j == i) break;
    if (++field == 22) return to_number(text.substr(i, j - i));
    i = j;
  }
  return std::nullopt;
}

// `<pid>-<start>` of this process, made once per process id.
std::string owner_tag() {
  // The tag is kept with the pid it was made for: after a fork the child sees another pid and
  // builds its own, so its files do not name the parent as owner.
  static long long tagged_pid = -1;
  static std::string tag;
  const long long pid = ::getpid();
  if (pid != tagged_pid) {
    tag = fmt::format("{}-{}", pid, process_start(pid, nullptr).value_or(0));
    tagged_pid = pid;
  }
  return tag;
}

// Whether the process `pid` that started at `start` is gone. When that cannot be known (no
// /proc), only a process id that names no process at all counts as gone.
bool owner_gone(unsigned long long pid, unsigned long long start) {
  // Above 0x7fffffff the cast to a 32-bit pid_t would turn negative, and kill takes zero and
  // negative values as process groups.
  if (pid == 0 || pid > 0x7fffffffULL) return true;
  bool missing = false;
  // A different start time means the pid now belongs to a later process: a name holding 812-5500
  // is orphaned if process 812 reports 9100.
  if (auto now = process_start(static_cast<long long>(pid), &missing)) return *now != start;
  // A missing entry proves something only if /proc is mounted, which reading this process's own
  // entry shows.
  if (missing && process_start(::getpid(), nullptr)) return true;
  // Signal 0 delivers nothing and just checks the pid. EPERM means a process is there, so ESRCH
  // alone counts as gone.
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// A temporary's name taken apart: `<stem>.zorv-<suffix>[-<pid>-<start>]-XXXXXX`.
struct TempParts {
  // Both views point into the name that was split, so the parts must not outlive it.
  std::string_view stem;
  std::string_view suffix;
  std::optional<std::pair<unsigned long long, unsigned long long>> owner;
};

// For `a.txt.zorv-link-812-5500-Ab3dE9` the middle is `link-812-5500`: its last two hyphens set
// off pid 812 and start 5500, leaving the suffix `link`. Without two numeric pieces the whole
// middle is the suffix and owner stays empty.
std::optional<TempParts> split_temp_name(std::string_view name) {
  if (!is_temp_name(name)) return std::nullopt;
  const std::size_t at = name.rfind(kMarker);
  TempParts parts;
  parts.stem = name.substr(0, at);
  std::string_view mid = name.substr(at + kMarker.size());
  mid.remove_suffix(kRandomChars + 1);
  // The owner is the last two all-digit pieces; no suffix ends in digits.
  const std::size_t b = mid.rfind('-');
  if (b != std::string_view::npos && b > 0) {
    const std::size_t a = mid.rfind('-', b - 1);
    if (a != std::string_view::npos) {
      auto pid = to_number(mid.substr(a + 1, b - a - 1));
      auto start = to_number(mid.substr(b + 1));
      if (pid && start) {
        parts.owner = std::pair{*pid, *start};
        mid = mid.substr(0, a);
      }
    }
  }
  parts.suffix = mid;
  return parts;
}

// Whether the stem of a temporary stands for `target_name`: the name itself, or the name cut
// short to keep the temporary within the name limit.
bool stem_names(std::string_view stem, std::string_view target_name, std::size_t temp_size) {
  if (stem == target_name) return true;
  // Shortening may give up as many as three more bytes to end on a whole UTF-8 character, so a
  // shortened name is 252 to 255 bytes long. In a shorter name, a partial stem belongs to some
  // other target.
  return !stem.empty() && stem.size() < target_name.size() && target_name.starts_with(stem) &&
         temp_size + 4 > kMaxNameBytes;
}

// The form before the one pattern: `<target>.<suffix>-XXXXXX`.
bool is_unmarked_temp_of(std::string_view name, std::string_view target_name, std::string_view suffix) {
  // The exact length comes first, which keeps the fixed offsets below in range. For target `a.txt`
  // and suffix `link` it is 5+1+4+1+6 = 17, as in `a.txt.link-Ab3dE9`.
  if (name.size() != target_name.size() + 1 + suffix.size() + 1 + kRandomChars) return false;
  if (!name.starts_with(target_name) || name[target_name.size()] != '.') return false;
  if (name.substr(target_name.size() + 1, suffix.size()) != suffix) return false;
  if (name[target_name.size() + 1 + suffix.size()] != '-') return false;
  const std::string_view random = name.substr(name.size() - kRandomChars);
  return std::all_of(random.begin(), random.end(), is_random_char);
}

std::chrono::system_clock::time_point changed_at(const struct stat& st) {
  using namespace std::chrono;
  return system_clock::time_point(
      duration_cast<system_clock::duration>(seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
}

// The one sweep: in `folder`, removes each entry `match` picks whose owner is gone.
std::size_t sweep_matching(const std::filesystem::path& folder, const std::function<bool(std::string_view)>& match,
                           std::chrono::system_clock::time_point older_than) {
  UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return 0;
  // closedir closes the duplicate, so dir stays open for the fstatat and removal calls below.
  DIR* listing = ::fdopendir(::dup(dir.get()));
  if (listing == nullptr) return 0;
  // Names are gathered before anything is removed, so the sweep does not change the listing while
  // reading it.
  std::vector<std::string> candidates;
  while (const dirent* entry = ::readdir(listing)) {
    std::string_view name(entry->d_name);
    if (name != "." && name != ".." && match(name)) candidates.emplace_back(name);
  }
  ::closedir(listing);
  std::size_t removed = 0;
  for (const std::string& name : candidates) {
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW takes the age of a link itself, not of what it points to; an entry that
    // vanished meanwhile is skipped.
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!is_orphan_temp(name, changed_at(st), older_than)) continue;
    if (remove_at(dir.get(), name.c_str()) == 0) ++removed;
  }
  return removed;
}

std::string beside_template(const std::filesystem::path& target, std::string_view suffix) {
  std::filesystem::path parent = target.parent_path();
  std::string t = parent.empty() ? std::string() : parent.native();
  if (!t.empty() && t.back() != '/') t += '/';
  t += temp_name_prefix(target.filename().native(), suffix);
  t.append(kRandomChars, 'X');
  return t;
}

std::string random_chars() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char raw[kRandomChars] = {};
  std::size_t got = 0;
  while (got < sizeof raw) {
    const ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  // Without the random source a clash is still retried.
  static unsigned counter = 0;
  if (got < sizeof raw)
    for (std::size_t i = 0; i < sizeof raw; ++i) raw[i] = static_cast<unsigned char>(::getpid() + i + counter++);
  std::string out(kRandomChars, 'A');
  for (std::size_t i = 0; i < kRandomChars; ++i) out[i] = kChars[raw[i] % (sizeof kChars - 1)];
  return out;
}

}  // namespace

std::string temp_name_prefix(std::string_view target_name, std::string_view suffix) {
  std::string tail;
  const std::string tag = owner_tag();
  tail.reserve(kMarker.size() + suffix.size() + tag.size() + 2);
  tail.append(kMarker);
  tail.append(suffix);
  tail += '-';
  tail += tag;
  tail += '-';
  // The bytes left for the stem. With suffix `link` and tag `812-5500` the tail is 6+4+1+8+1 = 20,
  // so room is 255-(20+6) = 229. The min keeps an oversized tail from wrapping the unsigned
  // subtraction; room is then 0.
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

std::string temp_name_shown(const std::filesystem::path& target, std::string_view suffix) {
  return path_text(beside_template(target, suffix));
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

bool is_orphan_temp(std::string_view file_name, std::chrono::system_clock::time_point changed,
                    std::chrono::system_clock::time_point older_than) {
  // An owner in the name decides alone, however old the file is; the time matters just for names
  // without one.
  if (auto parts = split_temp_name(file_name); parts && parts->owner)
    return owner_gone(parts->owner->first, parts->owner->second);
  return changed < older_than;
}

std::size_t sweep_orphan_temps_of(const std::filesystem::path& target, std::string_view suffix,
                                  std::chrono::system_clock::time_point older_than, bool unmarked_form) {
  const std::string target_name = target.filename().native();
  if (target_name.empty()) return 0;
  return sweep_matching(
      target.parent_path(),
      [&](std::string_view name) {
        if (unmarked_form && is_unmarked_temp_of(name, target_name, suffix)) return true;
        auto parts = split_temp_name(name);
        return parts && parts->suffix == suffix && stem_names(parts->stem, target_name, name.size());
      },
      older_than);
}

std::size_t sweep_orphan_temps(const std::filesystem::path& folder, std::string_view suffix,
                               const std::function<bool(std::string_view name)>& keep,
                               std::chrono::system_clock::time_point older_than) {
  return sweep_matching(
      folder,
      [&](std::string_view name) {
        auto parts = split_temp_name(name);
        return parts && parts->suffix == suffix && !(keep && keep(name));
      },
      older_than);
}

std::string staging_prefix(const std::filesystem::path& package_dir) {
  std::string last = path_text(package_dir.filename());
  if (last.empty()) last = "pkg";
  return last + ".tmp-";
}

bool is_staging_name(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return false;
  name.remove_prefix(prefix.size());
  // The previous version set aside where the file system has no exchange.
  if (name.ends_with(".old")) name.remove_suffix(4);
  // What is left must be digits, a hyphen and six characters: with prefix `alpha.tmp-`,
  // `alpha.tmp-812-Ab3dE9` passes and `alpha.tmp-notes` does not.
  std::size_t digits = 0;
  while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
  if (digits == 0 || digits >= name.size() || name[digits] != '-') return false;
  const std::string_view unique = name.substr(digits + 1);
  // mkdtemp's six letters and digits.
  return unique.size() == kRandomChars && std::all_of(unique.begin(), unique.end(), is_random_char);
}

bool has_staging_form(std::string_view name) {
  constexpr std::string_view kStaging = ".tmp-";
  // Starts at 1 so that the package name is not empty, and tries later occurrences because that
  // name may itself contain `.tmp-`: in `a.tmp-b.tmp-812-Ab3dE9` the first try fails at `b` and
  // the second matches.
  for (std::size_t at = name.find(kStaging, 1); at != std::string_view::npos; at = name.find(kStaging, at + 1))
    if (is_staging_name(name, name.substr(0, at + kStaging.size()))) return true;
  return false;
}

bool is_unmarked_link_temp(std::string_view name) {
  constexpr std::string_view kLink = ".link-";
  const std::size_t at = name.rfind(kLink);
  if (at == std::string_view::npos || at == 0 || name.size() - at - kLink.size() != kRandomChars) return false;
  const std::string_view unique = name.substr(at + kLink.size());
  return std::all_of(unique.begin(), unique.end(), is_random_char);
}

Result<std::filesystem::path> create_link_beside(const std::filesystem::path& target,
                                                 const std::filesystem::path& source) {
  std::string templ = beside_template(target, "link");
  // symlink has no counterpart to mkstemp, so names are drawn here until one is free. EEXIST leads
  // to another draw, and after 100 clashes it is returned as the error.
  for (int attempt = 0; attempt < 100; ++attempt) {
    templ.replace(templ.size() - kRandomChars, kRandomChars, random_chars());
    StopPoint step("symlink", templ);
    if (::symlink(source.c_str(), templ.c_str()) == 0) return std::filesystem::path(templ);
    if (errno != EEXIST) {
      const int saved = errno;
      return Error::from_errno(saved, fmt::format("making the link {}", path_text(templ)));
    }
  }
  return Error::from_errno(EEXIST, fmt::format("making a link beside {}", path_text(target)));
}

Result<void> remove_tree(const std::filesystem::path& path) {
  std::filesystem::path parent = path.parent_path();
  std::filesystem::path name = path.filename();
  // `.` and `..` name a folder other than an entry of the parent, so they are refused before
  // anything is opened; a path ending in a slash has an empty last component and is refused too.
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
  // mkdtemp writes the chosen name over the X's in templ, so templ holds the real path afterwards.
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

Result<TempFolder> TempFolder::create_staging(const std::filesystem::path& package_dir) {
  return create_in(package_dir.parent_path(), fmt::format("{}{}-", staging_prefix(package_dir), ::getpid()));
}

Result<void> TempFolder::rename_to(const std::filesystem::path& target) {
  if (path_.empty()) return Error("no temporary folder to rename");
  // mkdtemp gave 0700; with a umask of 022 this becomes 0755. It is set before the rename, so the
  // folder appears at target with its final mode.
  mode_t mode = static_cast<mode_t>(0777 & ~current_umask());
  if (::chmod(path_.c_str(), mode) != 0) {
    const int saved = errno;
    return Error::from_errno(saved, fmt::format("setting the mode of {}", path_text(path_)));
  }
  StopPoint step("rename-folder", target);
  // rename replaces an existing folder only when that folder is empty. On failure path_ is kept,
  // so the destructor still removes the temporary.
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
  // After a failure the path is kept, so a later call or the destructor tries again.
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
  // write may take fewer bytes than offered, so the rest is offered again. After an error the part
  // already written stays in the file.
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

// The order is flush, close, rename, so an error in the first two leaves the old target untouched.
// When one of these steps fails, the temporary is removed and the object is left empty, so the
// commit cannot be tried again.
Result<void> TempFile::commit(const std::filesystem::path& target, bool sync) {
  StopPoint step("commit", target);
  auto fail = [this](int err, const std::string& what) -> Error {
    fd_.reset();
    ::unlink(path_.c_str());
    path_.clear();
    return Error::from_errno(err, what);
  };
  if (!fd_) return Error("the temporary file is closed");
  if (int err = sync ? sync_to_disk(fd_.get()) : 0; err != 0) return fail(err, fmt::format("flushing {}", path_text(path_)));
  // Some file systems, NFS among them, report a failed write at close, so the result is checked
  // before the rename.
  if (int err = fd_.close_checked(); err != 0) return fail(err, fmt::format("closing {}", path_text(path_)));
  if (::rename(path_.c_str(), target.c_str()) != 0) {
    int err = errno;
    return fail(err, fmt::format("renaming {} to {}", path_text(path_), path_text(target)));
  }
  // The temporary name no longer belongs to this object; clearing it keeps the destructor from
  // unlinking a file that later takes that name.
  path_.clear();
  return {};
}

}  // namespace zw::platform
