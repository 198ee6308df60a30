#pragma once
// Environment reads, PATH splitting and program search.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zw::env {

// A variable as text: nothing when it is absent or not valid UTF-8.
std::optional<std::string> get(const char* name);

// A variable's raw bytes, for values used as paths: nothing only when absent.
std::optional<std::string> get_bytes(const char* name);

// How code with an environment seam reads variables (raw bytes; nothing when absent).
using Lookup = std::function<std::optional<std::string>(const char* name)>;
// Reads the process environment (get_bytes).
Lookup process_lookup();

// The elements of a PATH value split at ":". Empty elements are dropped: an empty element
// would otherwise mean the current folder, which is never searched.
std::vector<std::string> split_path(std::string_view path_value);

// A PATH value built from `folders`, empty elements dropped.
std::string join_path(const std::vector<std::string>& folders);

// Finds `program` on `path_value`: the first element holding an executable regular file of
// that name. A name holding "/" is not searched and is returned when it names an executable
// file. Nothing when not found.
std::optional<std::filesystem::path> find_program(std::string_view program, std::string_view path_value);

// The same on the process's own PATH.
std::optional<std::filesystem::path> find_program(std::string_view program);

}  // namespace zw::env
