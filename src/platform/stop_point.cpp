#include "platform/stop_point.h"

#ifdef ZORV_STOP_POINTS
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/fd.h"
#endif

namespace zw::platform {

#ifdef ZORV_STOP_POINTS

namespace {

// ZORV_WIKI_TEST_STOP_AT: "before:N" ends the process just before step N, "after:N" just after it.
// ZORV_WIKI_TEST_STEP_LOG: a file each step is appended to as "N<TAB>kind<TAB>path".
struct Settings {
  unsigned long stop_at = 0;
  bool after = false;
  int log_fd = -1;
};

const Settings& settings() {
  static const Settings s = [] {
    Settings out;
    if (const char* at = std::getenv("ZORV_WIKI_TEST_STOP_AT")) {
      std::string_view v(at);
      if (v.starts_with("after:")) {
        out.after = true;
        v.remove_prefix(6);
      } else if (v.starts_with("before:")) {
        v.remove_prefix(7);
      }
      out.stop_at = std::strtoul(std::string(v).c_str(), nullptr, 10);
    }
    if (const char* log = std::getenv("ZORV_WIKI_TEST_STEP_LOG"); log != nullptr && *log != '\0')
      out.log_fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    return out;
  }();
  return s;
}

std::atomic<unsigned long> g_steps{0};

void write_log(int fd, unsigned long n, std::string_view kind, const std::filesystem::path& path) {
  std::string line = std::to_string(n);
  line += '\t';
  line += kind;
  line += '\t';
  line += path_text(path);
  line += '\n';
  // One write per line with O_APPEND: lines of parallel writers never interleave.
  (void)!::write(fd, line.data(), line.size());
}

}  // namespace

StopPoint::StopPoint(std::string_view kind, const std::filesystem::path& path) {
  const Settings& s = settings();
  number_ = g_steps.fetch_add(1) + 1;
  if (s.log_fd >= 0) write_log(s.log_fd, number_, kind, path);
  if (!s.after && number_ == s.stop_at) ::_exit(86);
}

StopPoint::~StopPoint() {
  const Settings& s = settings();
  if (s.after && number_ == s.stop_at) ::_exit(86);
}

#else

StopPoint::StopPoint(std::string_view, const std::filesystem::path&) {}
StopPoint::~StopPoint() = default;

#endif

}  // namespace zw::platform
