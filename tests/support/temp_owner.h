#pragma once
// Names of temporaries as another process would make them: one whose maker has exited, for the
// sweeps to take, and this test process's own, which stays alive while the test runs.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "platform/temp.h"

namespace zw::test {

// `<pid>-<start>` of a process that has ended: a child that exits at once.
inline std::string dead_owner_tag() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return std::to_string(child) + "-1";
}

// The temporary `<target>.zorv-<suffix>-<owner>-<random>` made by a process that is gone.
inline std::string dead_temp_name(std::string_view target, std::string_view suffix, std::string_view random) {
  return std::string(target) + ".zorv-" + std::string(suffix) + "-" + dead_owner_tag() + "-" + std::string(random);
}

// The same made by this test process, which is running.
inline std::string live_temp_name(std::string_view target, std::string_view suffix, std::string_view random) {
  return platform::temp_name_prefix(target, suffix) + std::string(random);
}

}  // namespace zw::test
