/*
 * Turns the wiki's JSON replies about forks and syncs into printable lines and hints, and turns
 * `--resolve` entries into the JSON object that settles conflicts. The functions share no state,
 * and the printing ones read a reply leniently: an absent field gets a fallback, so an incomplete
 * reply still prints something. parse_resolve_args is the strict one: it may read local files, and
 * it stops at the first entry it refuses. Values from a reply or the command line pass through
 * cmd_value before they enter a suggested command.
 */
#include "commands/repo/fork/fork_sync.h"

#include <cerrno>

#include <fmt/core.h>

#include "hints/advisories.h"
#include "hints/hints.h"
#include "hints/read.h"
#include "platform/file_reader.h"
#include "support/base64.h"
#include "support/json_util.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw::repo {

namespace {

// The most a merged file sent with a sync can hold.
constexpr std::uint64_t kMergedFileLimit = 10'485'760;

// A null or non-object `object` gives the fallback, so callers can hand over the result of
// json::find without checking it first.
std::string text_or(const Json* object, std::string_view key, std::string_view fallback = "") {
  if (object == nullptr || !object->is_object()) return std::string(fallback);
  return json::string_field(*object, key).value_or(std::string(fallback));
}

// With nothing found and no fallback the result is a bare "/", which fork_push_note relies on to
// detect an unknown page. With the fallback "?" it is "?/?".
std::string owner_slug(const Json* object, std::string_view fallback = "") {
  return text_or(object, "owner", fallback) + "/" + text_or(object, "slug", fallback);
}

// The text items of an array field; nothing when the field is missing or not an array.
std::vector<std::string> text_items(const Json* object, std::string_view key) {
  return json::string_elements(hints::detail::member(object, key));
}

// A value as it goes into a suggested command, placeholders left as they are.
std::string cmd_value(std::string_view value) {
  // A placeholder such as <path> holds characters the shell treats as redirections, so ordinary
  // quoting would wrap it. It is meant to be replaced by the reader, hence the exemption.
  return value.starts_with('<') && value.ends_with('>') ? std::string(value) : hints::quote_cmd_value(value);
}

// The merged file of an "@" entry: a large file is refused by its size, and a FIFO is read only
// up to one byte past the limit.
Result<std::string> read_merged_file(const std::string& file) {
  return platform::read_named_file(file, {"merged files", kMergedFileLimit});
}

}  // namespace

ForkLines print_forks(const Json& reply) {
  ForkLines out;
  // A reply without a usable count reads as 0, which also keeps the FORKS_HIDDEN hint below from
  // appearing.
  const std::uint64_t count = json::non_negative_integer(json::find(reply, "count")).value_or(0);
  out.lines.push_back(fmt::format("{} fork(s) of {}", count, owner_slug(&reply)));
  std::uint64_t listed = 0;
  if (const Json* forks = json::find(reply, "forks"); forks != nullptr && forks->is_array()) {
    for (const Json& fork : *forks) {
      // Counted before the entry is looked at: an entry that is not an object still counts as
      // listed and prints "/" with 0 stars.
      ++listed;
      std::string date = text_or(&fork, "forked_at");
      // Keeps the date part of a timestamp: "2024-05-01T10:00:00Z" becomes "2024-05-01". Cutting
      // by characters rather than bytes never splits a UTF-8 sequence.
      if (utf8::char_count(date) > 10) date = std::string(utf8::take_chars(date, 10));
      const std::uint64_t stars =
          fork.is_object() ? json::non_negative_integer(json::find(fork, "star_count")).value_or(0) : 0;
      out.lines.push_back(fmt::format("  {}  {}  forked {}  {} star(s)", owner_slug(&fork),
                                      text_or(&fork, "visibility"), date, stars));
    }
  }
  // The comparison also protects the unsigned subtraction from wrapping. A count of 5 with 3
  // entries listed reports 2 of the 5 as hidden.
  if (listed < count)
    out.hints.push_back(hints::make_info_hint(
        "FORKS_HIDDEN", fmt::format("{} of the {} forks are private ones you cannot open", count - listed, count)));
  if (const Json* from = json::find(reply, "forked_from"); from != nullptr && from->is_object())
    out.lines.push_back(fmt::format("{} is itself a fork of {}", owner_slug(&reply), owner_slug(from)));
  return out;
}

Hints fork_push_note(const Json& reply) {
  const std::string fork = owner_slug(&reply);
  const std::string source = owner_slug(json::find(reply, "forked_from"));
  // A reply without `forked_from` makes `source` a bare "/", so no hint is given rather than one
  // with empty names in its command.
  if (fork == "/" || source == "/") return {};
  Hint h = hints::make_info_hint(
      "FORKED", fmt::format("{} is a fork of {}; push your change to the fork, keep it current with `repo sync {}`, "
                            "and propose it back with a PR",
                            fork, source, fork));
  return {hints::add_hint_cmd_owned(
      std::move(h), fmt::format("zorv-wiki pr create {} --to-source --title \"<what changed>\"", cmd_value(fork)))};
}

Result<Json> parse_resolve_args(const std::vector<std::string>& entries) {
  Json map = Json::object();
  for (const std::string& entry : entries) {
    // The first '=' splits the entry, so a repository path cannot contain one but a local file
    // name can: "a.md=@x=y.md" means path "a.md" and file "x=y.md".
    const std::size_t eq = entry.find('=');
    if (eq == std::string::npos)
      return Error::format(
          "--resolve {}: expected <path>=fork, <path>=source or <path>=@<local file>. Nothing was sent.", entry);
    // `path` is a view into `entry` and must not outlive this iteration. Trimming and dropping
    // leading "./" brings different spellings to one key: " ././docs/a.md" becomes "docs/a.md".
    // The choice after the '=' is not trimmed.
    std::string_view path = utf8::trim(std::string_view(entry).substr(0, eq));
    while (path.starts_with("./")) path.remove_prefix(2);
    if (path.empty()) return Error::format("--resolve {}: the path is empty. Nothing was sent.", entry);
    const std::string choice = entry.substr(eq + 1);
    Json value;
    if (choice == "fork" || choice == "source") {
      value = choice;
    } else if (choice.starts_with('@')) {
      const std::string file = choice.substr(1);
      auto bytes = read_merged_file(file);
      // EFBIG marks a file over the limit and gets its own message below; any other failure is
      // reported with the reader's text.
      if (!bytes && bytes.error().sys_errno() != EFBIG)
        return Error::format("--resolve {}: cannot read {}: {}. Nothing was sent.", path, file,
                             bytes.error().text());
      if (!bytes)
        return Error::format("--resolve {}: {} is over 10 MB, the most a merged file can be. Nothing was sent.", path,
                             file);
      value = Json::object();
      // A JSON string has to be valid UTF-8, so other bytes travel as base64 under a different
      // member name.
      if (utf8::is_valid(*bytes))
        value["content"] = std::move(*bytes);
      else
        value["content_base64"] = base64_encode(*bytes);
    } else {
      return Error::format("--resolve {}={}: the choice must be fork, source, or @<local file>. Nothing was sent.",
                           path, choice);
    }
    const std::string key(path);
    // Tested on the cleaned path, so "./a.md=fork" together with "a.md=source" is refused. Without
    // this the later entry would silently replace the earlier one.
    if (map.contains(key)) return Error::format("--resolve names {} twice. Nothing was sent.", key);
    map[key] = std::move(value);
  }
  return map;
}

SyncLine print_sync_result(const Json& reply, const std::string& reference) {
  SyncLine out;
  const std::string result = text_or(&reply, "result", "?");
  std::string source = "its source";
  // `source` is accepted as an object with owner and slug or as plain text; any other type keeps
  // the neutral wording "its source".
  if (const Json* s = json::find(reply, "source"); s != nullptr) {
    if (s->is_object())
      source = owner_slug(s, "?");
    else if (s->is_string())
      source = s->get<std::string>();
  }
  std::string commit = text_or(&reply, "commit");
  if (utf8::char_count(commit) > 12) commit = std::string(utf8::take_chars(commit, 12));
  // A result not named in these branches is printed as received with the commit, so a new kind of
  // outcome still shows; a missing one prints as "?".
  if (result == "merged")
    out.line = fmt::format("{} merged {} as {} (a merge commit with two parents)", reference, source, commit);
  else if (result == "up_to_date")
    out.line = fmt::format("{} is up to date with {}; nothing to take", reference, source);
  else if (result == "fast_forward")
    out.line = fmt::format("{} fast-forwarded to {}'s tip {}", reference, source, commit);
  else
    out.line = fmt::format("{} sync: {} {}", reference, result, commit);

  if (const std::vector<std::string> resolved = text_items(&reply, "resolved"); !resolved.empty())
    out.hints.push_back(
        hints::make_info_hint("SYNC_RESOLVED", fmt::format("settled {} in the merge commit", join(resolved, ", "))));
  if (const std::uint64_t ahead = json::non_negative_integer(json::find(reply, "ahead")).value_or(0); ahead > 0) {
    Hint h = hints::make_info_hint(
        "FORK_AHEAD", fmt::format("{} has {} commit(s) its source lacks; propose them with a PR", reference, ahead));
    out.hints.push_back(hints::add_hint_cmd_owned(
        std::move(h),
        fmt::format("zorv-wiki pr create {} --to-source --title \"<what changed>\"", cmd_value(reference))));
  }
  return out;
}

Hints print_sync_conflicts(const Json& reply, const std::string& reference) {
  const Json* data = json::find(reply, "data");
  // Treating a non-object as absent lets the code below test only for null before looking inside
  // `data`.
  if (data != nullptr && !data->is_object()) data = nullptr;
  std::string label = reference;
  if (data != nullptr) {
    // The reply's own name replaces the typed reference only when both halves are strings; half a
    // name would give a wrong label.
    const Json* owner = json::find(*data, "owner");
    const Json* slug = json::find(*data, "slug");
    if (owner != nullptr && owner->is_string() && slug != nullptr && slug->is_string())
      label = owner->get<std::string>() + "/" + slug->get<std::string>();
  }
  // Without a slash, find gives npos and substr(0, npos) takes the whole label as the owner, which
  // leaves the slug empty.
  const std::size_t slash = label.find('/');
  const std::string owner = label.substr(0, slash);
  const std::string slug = slash == std::string::npos ? std::string() : label.substr(slash + 1);

  // The paths come from the first source that applies: a non-empty `unresolved` list, then
  // `conflicts` inside `data` whenever that member exists, even if empty, then `conflicts` at the
  // top of the reply.
  std::vector<std::string> paths = text_items(data, "unresolved");
  const bool unresolved = !paths.empty();
  if (!unresolved) paths = data != nullptr && json::find(*data, "conflicts") != nullptr ? text_items(data, "conflicts")
                                                                                       : text_items(&reply, "conflicts");
  const std::string first = paths.empty() ? std::string("<path>") : paths.front();

  Hint h = hints::make_sync_conflict_hint(owner, slug, first, paths);
  if (unresolved) h.message += " (still unresolved: every conflicting path needs a --resolve in the same call)";
  if (const std::vector<std::string> ignored = text_items(data, "ignored"); !ignored.empty())
    h.message += fmt::format(" (ignored --resolve for {}: not in conflict)", join(ignored, ", "));
  // Several conflicts get one command that settles them all, because every path has to be named in
  // the same call. For "a.md" and "b.md" it ends in "--resolve a.md=source --resolve b.md=source".
  if (paths.size() >= 2)
    h.cmd = fmt::format("zorv-wiki repo sync {} {}", cmd_value(label), join(resolve_source_args(paths), " "));
  const std::optional<std::string> source_text = json::string_field(reply, "source");
  // Fills the real source into the hint's action text. This depends on the exact wording of
  // `from`: if the hint phrases it differently, the placeholder simply stays.
  if (source_text && h.action) {
    const std::string from = "repo show <source> <path>";
    const std::string to = fmt::format("repo show {} <path>", cmd_value(*source_text));
    // The search resumes after the inserted text, so a source name that itself contained the
    // pattern could not make this loop forever.
    for (std::size_t at = h.action->find(from); at != std::string::npos; at = h.action->find(from, at + to.size()))
      h.action->replace(at, from.size(), to);
  }
  // `h` is moved from here, so all changes to it must come earlier. It stays first, ahead of the
  // hints for single files.
  Hints out{std::move(h)};
  if (const Json* files = json::find(reply, "conflict_files"); files != nullptr && files->is_array()) {
    const std::string source = source_text.value_or("<source>");
    for (const Json& file : *files) {
      const std::string path = text_or(&file, "path", "?");
      Hint f = hints::make_info_hint("SYNC_CONFLICT_FILE",
                                     fmt::format("{}: compare the fork's and the source's versions", path));
      out.push_back(hints::add_hint_cmd_owned(
          std::move(f), fmt::format("zorv-wiki repo show {} {}; zorv-wiki repo show {} {}", cmd_value(label),
                                    cmd_value(path), cmd_value(source), cmd_value(path))));
    }
  }
  return out;
}

std::vector<std::string> resolve_source_args(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  // Only the path is quoted; the shell joins it with the "=source" that follows into one argument.
  for (const std::string& path : paths) out.push_back(fmt::format("--resolve {}=source", cmd_value(path)));
  return out;
}

}  // namespace zw::repo
