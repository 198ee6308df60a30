#pragma once
// A table of program names a package may ask a blanket agent rule for, with the verdict each
// must get: the shells, builtins, privilege tools, launchers, interpreters, network tools and
// file tools, bare and with the suffixes that keep them the same program, in upper case, with
// look-alike letters and as paths; beside them plain names of the package's own.
#include <filesystem>
#include <string>
#include <vector>

#include "core/agents/bash_rules.h"

namespace zw::test {

struct AgentNameRow {
  std::string name;
  agents::AgentRuleRefusal refusal;
};

// The programs that never get a blanket rule, written out here apart from the code's list.
inline const std::vector<std::string>& denied_program_names() {
  static const std::vector<std::string> names = {
      "sh", "bash", "zsh", "dash", "fish", "ksh", "csh", "tcsh", "ash", "mksh", "rbash", "pwsh", "powershell", "nu",
      "xonsh", "elvish", "cmd", "busybox", "toybox", "exec", "eval", "command", "builtin", "source", "sudo", "su",
      "doas", "pkexec", "runuser", "run0", "env", "xargs", "nohup", "timeout", "nice", "time", "watch", "strace",
      "setsid", "stdbuf", "chroot", "unshare", "nsenter", "flock", "script", "screen", "tmux", "gdb", "socat",
      "sshpass", "systemd-run", "npx", "pnpx", "bunx", "uvx", "uv", "pipx", "npm", "pnpm", "yarn", "pip", "kubectl",
      "docker", "podman", "python", "pythonw", "pypy", "ipython", "node", "nodejs", "deno", "bun", "tsx", "ts-node",
      "perl", "ruby", "irb", "php", "lua", "luajit", "tclsh", "wish", "expect", "rscript", "julia", "guile",
      "osascript", "java", "go", "tcc", "curl", "wget", "ssh", "scp", "nc", "git", "rm", "dd", "find", "awk", "gawk",
      "mawk", "sed", "make", "gmake", "cmake", "install", "ln", "ed", "sqlite3", "chmod", "chown", "cp", "mv", "tee",
      "rsync", "tar", "vi", "vim", "nvim", "emacs", "gcc", "cc"};
  return names;
}

// The plain names of the package's own that get a rule (when no other program holds the name).
inline const std::vector<std::string>& own_plain_names() {
  static const std::vector<std::string> names = {
      "tool", "kit", "kicad-cli", "shellcheck", "finder", "nodemon", "gitk", "shx", "envy", "sourcery",
      "maker", "timer", "gox", "curlew", "nuts", "edit", "rmate", "ccache", "lnav", "a9", "x.y_z-1"};
  return names;
}

// At least 200 rows: every denied name bare and as python3.12, bash.exe, sudo-rs, git_x and pip.3
// are, in upper case; upper case, leading digits, look-alikes and paths; plain own names.
inline std::vector<AgentNameRow> agent_name_table() {
  using agents::AgentRuleRefusal;
  std::vector<AgentNameRow> rows;
  for (const std::string& d : denied_program_names()) {
    rows.push_back({d, AgentRuleRefusal::denied});
    rows.push_back({d + "3.12", AgentRuleRefusal::denied});
    rows.push_back({d + ".exe", AgentRuleRefusal::denied});
    rows.push_back({d + "-rs", AgentRuleRefusal::denied});
    rows.push_back({d + "_x", AgentRuleRefusal::denied});
    rows.push_back({d + ".3", AgentRuleRefusal::denied});
    std::string upper = d;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    rows.push_back({upper, AgentRuleRefusal::not_plain});
  }
  for (const char* name : {"python-tools", "python_", "bash-", "python3m", "docker-compose", "php-cgi", "git-lfs",
                           "python.exe", "sudo-rs", "gmake", "nodejs", "pwsh", "pkexec"})
    rows.push_back({name, AgentRuleRefusal::denied});
  for (const char* name : {"Tool", "KIT", "9lives", "0x", "Kicad-cli", "tOOl"})
    rows.push_back({name, AgentRuleRefusal::not_plain});
  // Look-alike letters (Cyrillic o, full-width p), spaces, paths: never a CLI name at all.
  for (const char* name : {"pyth\xd0\xbEn3", "\xef\xbd\x90ython", "ba\xe2\x80\x8bsh", "my tool", "/bin/sh", "./kit",
                           "bin/kit", "..", "-x", ".hidden", "a:b", "kit*", ""})
    rows.push_back({name, AgentRuleRefusal::invalid});
  for (const std::string& own : own_plain_names()) rows.push_back({own, AgentRuleRefusal::none});
  return rows;
}

}  // namespace zw::test
