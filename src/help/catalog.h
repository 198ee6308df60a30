#pragma once
// The program's built-in description of its own command tree: 17 main pillars (top-level
// commands that group verbs) and the meta pillar (the single-purpose top-level commands).
// Fixed data compiled into the program; the help system renders it and takes its name lists
// from it.
#include <cstdint>
#include <span>
#include <string_view>

#include "support/json.h"

namespace zw::help {

// Whether the server side of a verb exists; a pending verb is marked in the verb lines.
enum class VerbAvail : std::uint8_t { live, pending };

// The text used where a pillar or verb has no analog in a common tool.
inline constexpr std::string_view kNoAnalog = "\u2014";

struct Verb {
  std::string_view name;
  std::string_view summary;
  std::string_view analog;  // the equivalent command of a well-known tool, or kNoAnalog
  VerbAvail avail = VerbAvail::live;
};

struct Pillar {
  std::string_view name;
  std::string_view summary;
  std::string_view analog;
  std::span<const Verb> verbs;
};

// The 17 main pillars in catalog order (the order of every listing and JSON array).
std::span<const Pillar> help_pillars();
// The meta pillar: its verbs are the 20 single-purpose top-level commands.
const Pillar& meta_pillar();

// "live" or "pending".
std::string_view avail_json_name(VerbAvail avail);

// JSON forms: {"name", "summary", "analog", "avail"} and {"name", "summary", "analog", "verbs"}.
Json serialize_verb(const Verb& verb);
Json serialize_pillar(const Pillar& pillar);

}  // namespace zw::help
