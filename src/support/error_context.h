#pragma once
// The program's fixed family of context messages. Each member wraps the result of one kind of
// step: a success passes through unchanged, a failure gets the member's message as its new
// outermost link, with the underlying chain (and a typed ApiError) kept whole beneath it.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/error.h"

namespace zw {

// A value shown in a context message: text as it is, a path as the system spells it (fmt's
// own path formatter would quote it).
struct ContextValue {
  std::string text;
  ContextValue(const char* s) : text(s) {}
  ContextValue(std::string_view s) : text(s) {}
  ContextValue(const std::string& s) : text(s) {}
  ContextValue(const std::filesystem::path& p) : text(p.string()) {}
};

#define ZW_WRAP1(member, message)                                        \
  template <class T>                                                     \
  Result<T> member(Result<T> r, const ContextValue& v) {                 \
    return std::move(r).context(message, v.text);                        \
  }

#define ZW_WRAP2(member, message)                                                       \
  template <class T>                                                                    \
  Result<T> member(Result<T> r, const ContextValue& a, const ContextValue& b) {         \
    return std::move(r).context(message, a.text, b.text);                               \
  }

// Requests and replies.
ZW_WRAP2(wrap_request, "{} {}")  // method name, URL
ZW_WRAP1(wrap_post, "POST {}")
ZW_WRAP1(wrap_get, "GET {}")
ZW_WRAP1(wrap_put, "PUT {}")
ZW_WRAP1(wrap_reading_response, "reading response from {}")
ZW_WRAP1(wrap_reading_bytes, "reading bytes from {}")
ZW_WRAP1(wrap_streaming, "streaming {}")

// Files, folders and parses.
ZW_WRAP1(wrap_creating_archive, "creating {}")
ZW_WRAP1(wrap_reading_attachment, "reading attachment {}")
ZW_WRAP1(wrap_reading_hero_input, "reading {}")
ZW_WRAP1(wrap_not_json, "{} is not JSON")
ZW_WRAP1(wrap_parsing, "parsing {}")
ZW_WRAP1(wrap_parsing_as_json, "parsing {} as JSON")
ZW_WRAP2(wrap_parse_failed_in, "failed to parse {} in {}")  // manifest file name, folder
ZW_WRAP1(wrap_opening, "opening {}")
ZW_WRAP1(wrap_reading_for_hash, "reading {}")
ZW_WRAP1(wrap_build_output_missing, "build output '{}' does not exist")
ZW_WRAP1(wrap_resolving_link_source, "resolving link source {}")
ZW_WRAP1(wrap_spawning_recipe_step, "spawning recipe step: {}")
ZW_WRAP1(wrap_cannot_inspect_tarball, "cannot inspect tarball {}")
ZW_WRAP1(wrap_reading_input_file, "reading {}")
ZW_WRAP1(wrap_reading_text_file, "reading {}")
ZW_WRAP1(wrap_reading_settings_file, "reading {}")
ZW_WRAP1(wrap_cannot_read, "cannot read {}")
ZW_WRAP1(wrap_reading_config, "Failed to read config at {}")
ZW_WRAP1(wrap_writing, "writing {}")
ZW_WRAP1(wrap_creating_dir, "creating {}")
ZW_WRAP1(wrap_removing, "removing {}")
ZW_WRAP1(wrap_replacing, "replacing {}")
ZW_WRAP1(wrap_tar_path, "tar path {}")
ZW_WRAP1(wrap_writing_hero, "writing {}")
ZW_WRAP1(wrap_removing_link, "removing link {}")
ZW_WRAP1(wrap_creating_file, "creating {}")
ZW_WRAP1(wrap_replacing_hook, "replacing {}")
ZW_WRAP1(wrap_writing_hero_file, "writing {}")

#undef ZW_WRAP1
#undef ZW_WRAP2

// "reading chunk {} of {}": the chunk number in decimal, then the path.
template <class T>
Result<T> wrap_reading_chunk(Result<T> r, std::uint64_t chunk, const ContextValue& path) {
  return std::move(r).context("reading chunk {} of {}", chunk, path.text);
}

}  // namespace zw
