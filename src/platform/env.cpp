/*
 * Reads environment variables, takes PATH-style lists apart and puts them together, and finds
 * programs through them. The program search runs on split_path, so its treatment of empty entries
 * decides which folders are tried.
 */
#include "platform/env.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "support/utf8.h"

namespace zw::env {

std::optional<std::string> get_bytes(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> get(const char* name) {
  auto v = get_bytes(name);
  // A value that is not valid UTF-8 looks the same as an unset variable; get_bytes tells the two
  // apart.
  if (!v || !utf8::is_valid(*v)) return std::nullopt;
  return v;
}

Lookup process_lookup() {
  return [](const char* name) { return get_bytes(name); };
}

std::vector<std::string> split_path(std::string_view path_value) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= path_value.size()) {
    std::size_t end = path_value.find(':', start);
    if (end == std::string_view::npos) end = path_value.size();
    // Empty entries are dropped, although by POSIX convention they mean the current folder.
    // "/bin::/usr/bin" gives "/bin" and "/usr/bin", and an empty value gives an empty list.
    if (end > start) out.emplace_back(path_value.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string join_path(const std::vector<std::string>& folders) {
  std::string out;
  for (const auto& f : folders) {
    if (f.empty()) continue;
    if (!out.empty()) out += ':';
    out += f;
  }
  return out;
}

namespace {

// The regular-file test is needed because a searchable folder passes X_OK as well.
bool is_executable_file(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::filesystem::path> find_program(std::string_view program, std::string_view path_value) {
  if (program.empty()) return std::nullopt;
  // A name with a slash is taken as a path, as a shell does, and the list is not consulted.
  if (program.find('/') != std::string_view::npos) {
    std::string p(program);
    if (is_executable_file(p)) return std::filesystem::path(p);
    return std::nullopt;
  }
  for (const auto& folder : split_path(path_value)) {
    std::string candidate = folder;
    // split_path returns no empty folder, so back() has a character to read.
    if (candidate.back() != '/') candidate += '/';
    candidate += program;
    if (is_executable_file(candidate)) return std::filesystem::path(candidate);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_program(std::string_view program) {
  auto path_value = get_bytes("PATH");
  // Without PATH the list is empty: a bare name is not found, while a name with a slash still can
  // be.
  return find_program(program, path_value ? *path_value : std::string());
}

}  // namespace zw::env
