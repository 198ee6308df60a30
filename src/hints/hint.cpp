/*
 * Builds hints and turns them into output. The constructors end in make_hint_owned, which fills
 * level, code and message; the add_hint_ functions then set the optional fields one at a time.
 * serialize_hint gives the JSON form and render_hint the text form, each with its own words for
 * the level.
 */
#include "hints/hints.h"

#include <utility>

namespace zw::hints {

Hint make_hint(HintLevel level, std::string_view code, std::string_view message) {
  return make_hint_owned(level, code, std::string(message));
}

Hint make_hint_owned(HintLevel level, std::string_view code, std::string message) {
  Hint h;
  h.level = level;
  h.code = std::string(code);
  h.message = std::move(message);
  return h;
}

// The level shorthands take the message by value and move it on, so text the caller has just
// composed is not copied again.
Hint make_info_hint(std::string_view code, std::string message) {
  return make_hint_owned(HintLevel::info, code, std::move(message));
}
Hint make_warn_hint(std::string_view code, std::string message) {
  return make_hint_owned(HintLevel::warn, code, std::move(message));
}
Hint make_error_hint(std::string_view code, std::string message) {
  return make_hint_owned(HintLevel::error, code, std::move(message));
}

// The builders take the hint by value and return it, so calls can be nested. A named hint passed
// without std::move is copied and stays unchanged, which means the returned one must be used.
Hint add_hint_action(Hint hint, std::string_view action) {
  hint.action = std::string(action);
  return hint;
}

Hint add_hint_cmd(Hint hint, std::string_view cmd) {
  hint.cmd = std::string(cmd);
  return hint;
}

Hint add_hint_cmd_owned(Hint hint, const std::string& cmd) {
  hint.cmd = cmd;
  return hint;
}

Hint add_hint_data(Hint hint, Json data) {
  hint.data = std::move(data);
  return hint;
}

void push_hint(Hints& list, Hint hint) { list.push_back(std::move(hint)); }

std::string_view level_json_name(HintLevel level) {
  switch (level) {
    case HintLevel::info:
      return "info";
    case HintLevel::warn:
      return "warn";
    case HintLevel::error:
      return "error";
  }
  // Reached only by a value outside the three enumerators, which is then reported as the mildest
  // level.
  return "info";
}

// Differs from the JSON names for two levels: info reads "hint" and warn reads "warning".
std::string_view level_label(HintLevel level) {
  switch (level) {
    case HintLevel::info:
      return "hint";
    case HintLevel::warn:
      return "warning";
    case HintLevel::error:
      return "error";
  }
  return "hint";
}

Json serialize_hint(const Hint& hint) {
  Json out = Json::object();
  out["level"] = level_json_name(hint.level);
  out["code"] = hint.code;
  out["message"] = hint.message;
  // An unset field leaves its key out instead of writing null, so readers must test for the key.
  if (hint.action) out["action"] = *hint.action;
  if (hint.data) out["data"] = *hint.data;
  if (hint.cmd) out["cmd"] = *hint.cmd;
  return out;
}

// The data field is not printed, so anything a person needs has to be in the message, action or
// cmd.
std::string render_hint(const Hint& hint) {
  std::string out;
  out += level_label(hint.level);
  out += " [";
  out += hint.code;
  out += "]: ";
  out += hint.message;
  if (hint.action) {
    out += "\n  -> ";
    out += *hint.action;
  }
  if (hint.cmd) {
    out += "\n  $ ";
    out += *hint.cmd;
  }
  return out;
}

}  // namespace zw::hints
