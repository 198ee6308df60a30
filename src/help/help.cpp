/*
 * Answers help requests from the raw argument list and tells the caller whether a command is left
 * to run. intercept_help reduces the arguments to plain words, looks the first one up in the
 * catalog, and either calls one printer or returns an unhandled outcome. The printers build their
 * whole text or JSON first and hand it to a sink in one write: help to the output sink, guidance
 * on a wrong command to the error sink. No state is kept between calls.
 */
#include "help/help.h"

#include <algorithm>
#include <cstdio>

#include <fmt/core.h>

#include "support/json_util.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw::help {
namespace {

// The standard streams through stdio, as the output layer writes them, so the two never
// interleave out of order.
class StdioSink final : public output::Sink {
 public:
  explicit StdioSink(std::FILE* f) : f_(f) {}
  void write(std::string_view bytes) override {
    // An empty view may carry a null pointer, so it is not handed to fwrite.
    if (!bytes.empty()) (void)std::fwrite(bytes.data(), 1, bytes.size(), f_);
  }
  bool is_terminal() const override { return false; }

 private:
  std::FILE* f_;
};

// Exact, case-sensitive lookup. The pointer goes to the catalog's own element, not into the
// temporary span, so it stays usable after the loop; null means there is no such pillar.
const Pillar* find_pillar(std::string_view name) {
  for (const Pillar& p : help_pillars())
    if (p.name == name) return &p;
  return nullptr;
}

bool is_meta_verb(std::string_view name) {
  const auto verbs = meta_pillar().verbs;
  return std::any_of(verbs.begin(), verbs.end(), [&](const Verb& v) { return v.name == name; });
}

bool is_reply_word(std::string_view word) { return word == "reply" || word == "respond"; }

// "[analog]", or nothing where there is none.
std::string optional_analog(std::string_view analog) {
  return analog == kNoAnalog ? std::string() : fmt::format("[{}]", analog);
}

// Appends to `text` instead of writing, so a caller can put headings around the lines and still
// write once. The separate space after each padded text keeps the columns apart when a text fills
// its width.
void append_verb_lines(std::string& text, std::span<const Verb> verbs, std::string_view indent) {
  for (const Verb& v : verbs) {
    text += indent;
    text += utf8::pad_right(v.name, 14);
    text += ' ';
    text += utf8::pad_right(v.summary, 34);
    text += ' ';
    text += optional_analog(v.analog);
    if (v.avail == VerbAvail::pending) text += "  (server pending)";
    text += '\n';
  }
}

void write_json(output::Sink& sink, const Json& value) { sink.write(json::pretty(value) + "\n"); }

}  // namespace

// The result holds views into `arguments`, so that storage has to outlive it. For
// "--build-priority", "high", "pkg", "list" the first is dropped as an option and "high" because
// of the argument before it, which leaves "pkg" and "list".
std::vector<std::string_view> collect_help_words(std::span<const std::string> arguments) {
  std::vector<std::string_view> words;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (a.starts_with("-")) continue;
    // Looks one argument back, hence the check on i. A form such as --build-priority=high is a
    // single argument already skipped above, so the word after it is kept.
    if (i > 0 && (arguments[i - 1] == "--build-priority" || arguments[i - 1] == "--admin-override")) continue;
    words.push_back(a);
  }
  return words;
}

// `all` matters only for the text form, where it adds the verbs under each pillar's line; the JSON
// tree carries the verbs in any case, because serialize_pillar includes them.
void print_top_help(output::Sink& out, bool all, bool json) {
  if (json) {
    Json pillars = Json::array();
    for (const Pillar& p : help_pillars()) pillars.push_back(serialize_pillar(p));
    Json top = Json::object();
    top["name"] = "zorv-wiki";
    top["pillars"] = std::move(pillars);
    top["meta"] = serialize_pillar(meta_pillar());
    write_json(out, top);
    return;
  }
  std::string text =
      "zorv-wiki \u2014 the Zorv Wiki CLI\n"
      "one wiki: pages, packages, releases, PRs, issues, discovery, admin\n"
      "\n"
      "USAGE\n"
      "  zorv-wiki <pillar> <verb> [args]     run a command\n"
      "  zorv-wiki <pillar> --help            list a pillar's verbs\n"
      "  zorv-wiki <pillar> <verb> --help     one verb: flags + example\n"
      "  zorv-wiki --help --all               the full command tree\n"
      "  zorv-wiki --help --json              machine-readable tree\n"
      "\n"
      "PILLARS\n";
  for (const Pillar& p : help_pillars()) {
    text += "  ";
    text += utf8::pad_right(p.name, 11);
    text += ' ';
    text += utf8::pad_right(p.summary, 38);
    text += fmt::format(" [{}]\n", p.analog);
    if (all) append_verb_lines(text, p.verbs, "      ");
  }
  text += "\nMETA\n";
  for (const Verb& v : meta_pillar().verbs) {
    text += "  ";
    text += utf8::pad_right(v.name, 11);
    text += ' ';
    text += utf8::pad_right(v.summary, 38);
    text += ' ';
    text += optional_analog(v.analog);
    text += '\n';
  }
  text += "\nRun `zorv-wiki <pillar> --help` to go a level deeper.\n";
  out.write(text);
}

void print_pillar_help(output::Sink& out, std::string_view name, bool json) {
  const Pillar* p = find_pillar(name);
  // An unknown name falls back to the short top-level help in the same format instead of failing,
  // so a caller that must tell the two apart checks the name first, as intercept_help does.
  if (p == nullptr) {
    print_top_help(out, false, json);
    return;
  }
  if (json) {
    write_json(out, serialize_pillar(*p));
    return;
  }
  std::string text = fmt::format("zorv-wiki {} \u2014 {}  [{}]\n\n", p->name, p->summary, p->analog);
  append_verb_lines(text, p->verbs, "  ");
  text += fmt::format("\nRun `zorv-wiki {} <verb> --help` for a verb's flags.\n", p->name);
  out.write(text);
}

void print_verb_lines(output::Sink& out, std::span<const Verb> verbs, std::string_view indent) {
  std::string text;
  append_verb_lines(text, verbs, indent);
  out.write(text);
}

void print_reply_guidance(output::Sink& err, std::string_view pillar, std::string_view word,
                          std::optional<std::string_view> target, bool json) {
  const std::string_view target_text = target.value_or("<owner>/<slug>#<n>");
  const std::string_view article = pillar == "pr" ? "a PR" : "an issue";
  const std::string message =
      fmt::format("there is no `{} {}`: to answer on {} use `{} comment`", pillar, word, article, pillar);
  const std::string command = fmt::format("zorv-wiki {} comment {} --body-file <file>", pillar, target_text);
  if (!json) {
    err.write(fmt::format("error: {}\n  $ {}\n", message, command));
    return;
  }
  Json hint = Json::object();
  hint["level"] = "error";
  hint["code"] = "USE_COMMENT";
  hint["message"] = message;
  hint["cmd"] = command;
  Json data = Json::object();
  data["error"] = fmt::format("unknown verb '{} {}'", pillar, word);
  Json guidance = Json::object();
  guidance["status"] = "error";
  guidance["data"] = std::move(data);
  guidance["hints"] = Json::array({std::move(hint)});
  write_json(err, guidance);
}

void print_unknown_command(output::Sink& err, std::string_view word, std::optional<std::string_view> suggestion,
                           bool json) {
  const std::string message = fmt::format("'{}' is not an zorv-wiki command", word);
  const std::string_view action = "run `zorv-wiki --help` for the command tree";
  if (!json) {
    std::string text = fmt::format("error: {}\n", message);
    if (suggestion)
      text += fmt::format("  did you mean `{}`?  (try `zorv-wiki {} --help`)\n", *suggestion, *suggestion);
    text += fmt::format("  {}\n", action);
    err.write(text);
    return;
  }
  Json hint = Json::object();
  hint["level"] = "error";
  hint["code"] = "UNKNOWN_COMMAND";
  hint["message"] = message;
  hint["action"] = action;
  // The key stays present without a suggestion, with null as its value, so the shape of the hint
  // does not vary.
  hint["cmd"] = suggestion ? Json(fmt::format("zorv-wiki {} --help", *suggestion)) : Json(nullptr);
  Json data = Json::object();
  data["error"] = fmt::format("unknown command '{}'", word);
  Json guidance = Json::object();
  guidance["status"] = "error";
  guidance["data"] = std::move(data);
  guidance["hints"] = Json::array({std::move(hint)});
  write_json(err, guidance);
}

// Scans pillars first, then meta verbs, and keeps the nearest name. The strict comparison lets the
// earlier name win a tie, so catalog order matters.
std::optional<std::string_view> suggest_command(std::string_view word) {
  std::optional<std::string_view> best;
  std::size_t best_distance = 0;
  auto consider = [&](std::string_view candidate) {
    const std::size_t d = levenshtein(word, candidate);
    if (!best || d < best_distance) {
      best = candidate;
      best_distance = d;
    }
  };
  for (const Pillar& p : help_pillars()) consider(p.name);
  for (const Verb& v : meta_pillar().verbs) consider(v.name);
  if (!best) return std::nullopt;
  // The tolerance grows with the length of the suggested name: half its characters, rounded down,
  // but at least 2. A name of 3 characters accepts a distance of up to 2, one of 10 up to 5;
  // beyond that nothing is suggested.
  const std::size_t limit = std::max<std::size_t>(2, utf8::char_count(*best) / 2);
  if (best_distance > limit) return std::nullopt;
  return best;
}

// Tries the cases in a fixed order: no words, the word `help`, a pillar, a meta verb,
// `discussion`, then anything else as unknown. A word is claimed by the first branch that matches
// it.
HelpOutcome intercept_help(std::span<const std::string> arguments, output::Sink& out, output::Sink& err) {
  bool help = arguments.empty();
  bool all = false;
  bool json = false;
  for (const std::string& a : arguments) {
    if (a == "--help" || a == "-h") help = true;
    if (a == "--all") all = true;
    if (a == "--json") json = true;
  }
  const std::vector<std::string_view> words = collect_help_words(arguments);
  auto word = [&](std::size_t i) -> std::optional<std::string_view> {
    if (i < words.size()) return words[i];
    return std::nullopt;
  };

  if (words.empty()) {
    // Options without a help flag, such as a lone --json, are left to the caller.
    if (!help) return {};
    print_top_help(out, all, json);
    return {true, 0};
  }
  const std::string_view first = words[0];

  if (first == "help") {
    if (words.size() >= 2 && find_pillar(words[1]) != nullptr)
      print_pillar_help(out, words[1], json);
    else
      print_top_help(out, all, json);
    return {true, 0};
  }
  // A pillar by itself prints its help even without --help. With a verb after it the request goes
  // back to the caller, including `<pillar> <verb> --help`; the exception is reply or respond
  // after pr or issue, which gets guidance and status 2 even with --help.
  if (find_pillar(first) != nullptr) {
    if (words.size() == 1) {
      print_pillar_help(out, first, json);
      return {true, 0};
    }
    if ((first == "pr" || first == "issue") && is_reply_word(words[1])) {
      print_reply_guidance(err, first, words[1], word(2), json);
      return {true, 2};
    }
    return {};
  }
  if (is_meta_verb(first)) return {};
  // `discussion` is treated as another word for issue: alone it prints the issue pillar's help,
  // and its reply guidance names issue commands.
  if (first == "discussion") {
    if (words.size() == 1) {
      print_pillar_help(out, "issue", json);
      return {true, 0};
    }
    if (is_reply_word(words[1])) {
      print_reply_guidance(err, "issue", words[1], word(2), json);
      return {true, 2};
    }
    return {};
  }
  print_unknown_command(err, first, suggest_command(first), json);
  return {true, 2};
}

HelpOutcome intercept_help(std::span<const std::string> arguments) {
  StdioSink out(stdout);
  StdioSink err(stderr);
  return intercept_help(arguments, out, err);
}

std::vector<std::string_view> pillar_names() {
  std::vector<std::string_view> names;
  for (const Pillar& p : help_pillars()) names.push_back(p.name);
  return names;
}

std::vector<std::string_view> meta_verb_names() {
  std::vector<std::string_view> names;
  for (const Verb& v : meta_pillar().verbs) names.push_back(v.name);
  return names;
}

std::vector<std::string_view> pkg_verb_names() {
  std::vector<std::string_view> names;
  if (const Pillar* p = find_pillar("pkg"))
    for (const Verb& v : p->verbs) names.push_back(v.name);
  return names;
}

}  // namespace zw::help
