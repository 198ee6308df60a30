#pragma once
// CliRun: runs the built zorv-wiki as a child process, hermetically, under a deadline.
//
//   zw::test::TempHome home;
//   zw::test::FakeWiki wiki;
//   auto r = zw::test::CliRun(home)
//                .wiki(wiki)                         // ZORV_WIKI_REGISTRY=wiki.base_url()
//                .env("ZORV_WIKI_TOKEN", "t0k")      // added to (or replacing in) the base environment
//                .stdin_bytes("yes\n")               // default: an empty pipe; .stdin_closed(): fd 0 closed
//                .cwd(home.path() / "proj")          // default: the home folder
//                .deadline(std::chrono::seconds(5))  // default 10 s; then the child is killed and the test fails
//                .run({"pkg", "list"});
//   EXPECT_EQ(r.status, 0) << r;                     // prints status and both streams
//   EXPECT_EQ(r.out, "...");  EXPECT_EQ(r.err, "");
//
// The environment is built from nothing: PATH, HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME,
// TMPDIR (all inside the TempHome), NO_COLOR=1, ZORV_WIKI_NO_TELEMETRY=1, the sanitizer option variables
// when the test process has them, and what the test adds. Nothing else (no CI, proxies, SSL_CERT_*).
#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "temp_home.h"

namespace zw::test {

class FakeWiki;

struct CliResult {
  int status = -1;        // exit status; 128 + signal number when the child was killed by a signal
  int term_signal = 0;    // the signal that ended the child, 0 when it exited
  bool timed_out = false; // killed after the deadline (the test has already been marked failed)
  std::string out;        // everything written to standard output
  std::string err;        // everything written to standard error
};
// "status N" and both streams, for assertion messages.
std::ostream& operator<<(std::ostream& os, const CliResult& r);

class CliRun {
 public:
  explicit CliRun(const TempHome& home);

  CliRun& env(std::string name, std::string value);
  CliRun& unset_env(const std::string& name);  // also drops a base variable (e.g. ZORV_WIKI_NO_TELEMETRY)
  CliRun& wiki(const FakeWiki& wiki);          // ZORV_WIKI_REGISTRY=wiki.base_url()
  CliRun& stdin_bytes(std::string bytes);
  CliRun& stdin_closed();
  CliRun& cwd(std::filesystem::path dir);
  CliRun& deadline(std::chrono::milliseconds limit);
  // Standard output is a pseudo-terminal (raw mode, so bytes arrive as written).
  CliRun& stdout_terminal();
  // Standard error is a pseudo-terminal, as standard output above.
  CliRun& stderr_terminal();
  // Standard input is a pseudo-terminal (no echo) on which the stdin_bytes are typed.
  CliRun& stdin_terminal();
  CliRun& program(std::filesystem::path exe);  // default: the built zorv-wiki

  // Runs the program with these arguments (argv[0] is the program path) and waits for it.
  CliResult run(const std::vector<std::string>& args) const;

  // The environment the child gets, as NAME=value strings.
  std::vector<std::string> environment() const;

 private:
  std::vector<std::pair<std::string, std::string>> env_;
  std::optional<std::string> stdin_;  // nullopt: descriptor 0 closed
  std::filesystem::path cwd_;
  std::chrono::milliseconds deadline_{10000};
  bool stdout_terminal_ = false;
  bool stderr_terminal_ = false;
  bool stdin_terminal_ = false;
  std::filesystem::path program_;
};

}  // namespace zw::test
