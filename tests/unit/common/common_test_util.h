#pragma once
// Shared pieces of the command-helper tests: a client pointed at a FakeWiki with no credentials
// from the machine, helper seams that record sleeps, notes and prompts, and a forked child for
// the paths that end the process.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "client/api_client.h"
#include "commands/common/shared_helpers.h"
#include "output/output.h"
#include "platform/clock.h"
#include "support/process_settings.h"
#include "support/fake_wiki.h"
#include "support/temp_home.h"

namespace zw::test {

// A client for `wiki` whose environment holds only HOME/XDG inside `home` and the given token.
struct WikiClient {
  Result<ApiClient> client = Error("not built");

  WikiClient(const FakeWiki& wiki, const TempHome& home, std::optional<std::string> token = "t0k") {
    std::map<std::string, std::string> vars{{"HOME", home.path().string()},
                                            {"XDG_CONFIG_HOME", home.config_dir().string()}};
    if (token) vars.emplace("ZORV_WIKI_TOKEN", *token);
    env::Lookup lookup = [vars](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
    CredentialSources sources{lookup, platform::KnownFolders(lookup, [] { return std::optional<std::string>(); }),
                              home.path() / "no-key-file"};
    Config config;
    config.registry_url = wiki.base_url();
    client = build_api_client(config, ClientEnvironment{sources, [](std::string_view) {}});
  }
  const ApiClient& operator*() const { return *client; }
};

// Helper seams with a fake clock, standard error in memory and scripted answers to prompts.
struct FakeIo {
  platform::FakeClock clock;
  output::MemorySink err;
  std::deque<std::string> answers;  // each prompt takes the next; none left reads as end of input
  int prompts_read = 0;
  HelperIo io;

  explicit FakeIo(bool json_mode = false) {
    io.clock = &clock;
    io.err = &err;
    io.read_line = [this]() -> Result<std::string> {
      ++prompts_read;
      if (answers.empty()) return std::string();
      std::string a = answers.front();
      answers.pop_front();
      return a;
    };
    io.json_mode = json_mode;
  }

  std::vector<std::chrono::seconds> sleeps() const {
    std::vector<std::chrono::seconds> s;
    for (auto d : clock.sleeps()) s.push_back(std::chrono::duration_cast<std::chrono::seconds>(d));
    return s;
  }
};

struct ChildResult {
  int status = -1;  // exit status, -1 when the child did not exit normally
  std::string out, err;
};

// Runs `body` in a forked child with its standard streams on pipes; a body that returns exits 0.
inline ChildResult run_in_child(bool json_mode, const std::function<void()>& body) {
  int out_pipe[2], err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) return {};
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::dup2(err_pipe[1], STDERR_FILENO);
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
    settings::set_json_mode(json_mode);
    body();
    output::exit_process(0);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ChildResult r;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* bufs[2] = {&r.out, &r.err};
  int open_fds = 2;
  while (open_fds > 0 && ::poll(fds, 2, 5000) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        bufs[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return r;
}

}  // namespace zw::test
