/*
 * Loads one scaffold entry and, given a folder, saves its model files and the entry itself there.
 * run_scaffolds_get settles the file kinds before any request, fetches the list, picks the entry
 * and builds the detail lines; without a folder it prints those and ends. Otherwise save_files
 * takes the kinds through a name check, a look for a matching copy on disk and a download, which
 * record their outcome in one shared SavedFiles, and report_saved turns that into output. The name
 * check has to come first, and scaffold.json is written after the model files.
 */
#include "commands/scaffolds/scaffolds_get.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>

#include <fmt/core.h>

#include "client/api_client.h"
#include "commands/scaffolds/scaffold_refs.h"
#include "commands/scaffolds/scaffold_list.h"
#include "core/integrity.h"
#include "hints/hints.h"
#include "output/output.h"
#include "platform/atomic_write.h"
#include "platform/fd.h"
#include "platform/temp.h"
#include "platform/unicode.h"
#include "support/error_context.h"
#include "support/json_util.h"
#include "support/utf8.h"

namespace zw::scaffolds {

namespace {

namespace fs = std::filesystem;

std::string quoted_ref(std::string_view ref) { return hints::quote_cmd_value(ref); }

// Only a regular file (links followed) counts as a copy already there; a FIFO or device is never read.
bool is_regular_file_at(const fs::path& path) {
  // `st` is read only after stat returned 0, since a failed call leaves it unset.
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Writes `bytes` to `target` through a temporary file beside it: an interrupted run never leaves
// a half file, and a link at the target is replaced, never written through. A replaced regular
// file keeps its permission bits; a new one gets 0666 & ~umask.
Result<void> write_replacing(const fs::path& target, std::string_view bytes) {
  // The mode for a new file: a umask of 022 gives 0644.
  unsigned mode = 0666 & ~platform::current_umask();
  struct stat st;
  // Uses lstat, so a link at the target is seen as a link and does not lend the permissions of the
  // file it points to. The mask strips the file type: 0100640 becomes 0640.
  if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  // Placed in the target's own directory because a rename cannot cross file systems.
  platform::TempFile temp = ZW_TRY(platform::TempFile::create_beside(target, "download"));
  ZW_TRY_VOID(temp.write(bytes));
  // Set before the commit, so the file never appears under its final name with other permissions.
  ZW_TRY_VOID(temp.set_mode(mode));
  return temp.commit_to_unsynced(target);
}

// Gives an error reply a JSON form for http_failure. An empty or unparsable body becomes an object
// with its text under "raw", decoded lossily because JSON strings must be valid UTF-8.
Json reply_as_json(const std::string& bytes) {
  if (!bytes.empty())
    if (auto parsed = json::parse(bytes)) return *parsed;
  Json raw = Json::object();
  raw["raw"] = utf8::decode_lossy(bytes);
  return raw;
}

// The message lists every supported ref, while the suggested command takes the first. With none
// supported there is nothing to suggest, so the hint has no command.
Hint not_supported_hint(const std::string& ref, const std::vector<std::string>& supported) {
  if (supported.empty())
    return hints::make_warn_hint("SCAFFOLD_NOT_SUPPORTED", fmt::format("{} is not a size Zorv supports today", ref));
  std::string all;
  for (const std::string& r : supported) all += (all.empty() ? "" : ", ") + r;
  return hints::add_hint_cmd_owned(
      hints::make_warn_hint("SCAFFOLD_NOT_SUPPORTED",
                            fmt::format("{} is not a size Zorv supports today; the launch scaffold is {}", ref, all)),
      fmt::format("zorv-wiki scaffolds get {}", quoted_ref(supported[0])));
}

// The file kinds --files names; an unknown kind is refused with status 2.
Result<std::vector<std::string>> wanted_kinds(const Get& get) {
  auto parsed_kinds = parse_scaffold_file_kinds(get.files);
  if (auto* unknown = std::get_if<std::string>(&parsed_kinds)) {
    Json data = Json::object();
    // Repeats the whole option as typed, while the message names just the refused word in lower
    // case.
    data["files"] = get.files.value_or("");
    return output::failure(
        std::move(data),
        {hints::make_error_hint("BAD_SCAFFOLD_FILES",
                                fmt::format("unknown file kind '{}'; --files takes web,model,footprint,symbol,cad or all",
                                            *unknown))},
        2);
  }
  // The other alternative has returned above, so this get cannot throw.
  return std::get<std::vector<std::string>>(std::move(parsed_kinds));
}

// The entry to load: the named one, else the first supported one.
Result<Json> chosen_entry(const Get& get, const ScaffoldList& list) {
  // Without a reference the request already asked for supported scaffolds only, yet the flag is
  // checked again on each entry before one becomes the default.
  if (!get.reference) {
    const Json* first = nullptr;
    for (const Json& e : list.entries)
      if (first == nullptr && json::is_true(json::find(&e, "supported"))) first = &e;
    if (first == nullptr) {
      Json data = Json::object();
      // The count tells an empty list apart from one whose entries lack the flag.
      data["scaffolds"] = list.entries.size();
      return output::failure(
          std::move(data),
          {hints::add_hint_cmd(
              hints::add_hint_action(
                  hints::make_error_hint("SCAFFOLD_NO_DEFAULT",
                                         "no scaffold on this wiki carries the supported-scaffold tag, so there is no "
                                         "default to load"),
                  "name the scaffold to load"),
              "zorv-wiki scaffolds list --all")});
    }
    // `first` points into the list, so the entry is copied out and does not depend on the list's
    // lifetime.
    return *first;
  }
  std::optional<Json> found = find_scaffold(list.entries, *get.reference);
  if (!found) {
    Json data = Json::object();
    data["reference"] = *get.reference;
    return output::failure(
        std::move(data),
        {hints::add_hint_cmd(
            hints::add_hint_action(
                hints::make_error_hint("SCAFFOLD_NOT_FOUND",
                                       fmt::format("{} is not a scaffold you can see", *get.reference)),
                "pick one from the list; with no reference, `scaffolds get` loads the supported one"),
            "zorv-wiki scaffolds list --all")});
  }
  return std::move(*found);
}

// What saving the files of one run has done so far.
struct SavedFiles {
  // Starts as an array so that a run which saves nothing reports [] rather than null.
  Json saved = Json::array();
  // Kinds for which the entry has no download address. They lead to a warning, not to a failed
  // run.
  std::vector<std::string> missing;
  // One line per kind handled, held back until report_saved has put its heading above them.
  std::vector<std::string> lines;
  // The kind each name of this run was saved for: a later kind of the same name is not written
  // over it.
  std::map<std::string, std::string> taken;
  // The same by case-folded name, with the file saved: on a disk that folds case another name can
  // be that very file.
  std::map<std::string, std::pair<std::string, platform::FileIdentity>> taken_folded;
  // Files refused over their name; a single record here turns the final report into an error.
  Json not_saved = Json::array();

  // Call this once the file is in place, because the identity is read from disk. If it cannot be
  // read, only the exact name is guarded. emplace keeps the first kind that claimed a name.
  void take(const std::string& name, const std::string& kind, const fs::path& destination) {
    taken.emplace(name, kind);
    if (auto id = platform::file_identity(destination)) taken_folded.emplace(utf8::to_lower(name), std::pair(kind, *id));
  }
};

// Whether `name` is the file an earlier kind of this run was saved as; the refusal is recorded.
bool refused_as_taken(SavedFiles& run, const std::string& kind, const std::string& name, const fs::path& destination) {
  const std::string destination_text = platform::path_text(destination);
  std::optional<std::string> same_file;
  // Finds names that differ in case only, such as "Part.glb" after "part.glb". Equal folded names
  // are not enough, since a case-sensitive disk holds two files, so the identities must match too.
  // An exact repeat is left to the second test, whose message fits it.
  if (auto folded = run.taken_folded.find(utf8::to_lower(name));
      folded != run.taken_folded.end() && !run.taken.contains(name))
    if (platform::file_identity(destination) == std::optional(folded->second.second)) same_file = folded->second.first;
  if (same_file) {
    // report_saved reads "kind" and "file" back as strings, so both must be set in each record
    // added here.
    Json record = Json::object();
    record["kind"] = kind;
    record["file"] = name;
    record["reason"] = fmt::format("{} is the file the {} file of this run was saved as (this disk does not tell "
                                   "the names apart by case); this one was not written over it",
                                   destination_text, *same_file);
    run.not_saved.push_back(std::move(record));
    run.lines.push_back(fmt::format("  {} {}  (not written: the {} file is this file)", utf8::pad_right(kind, 10),
                                    name, *same_file));
    return true;
  }
  // Catches two kinds whose paths end alike: "a/part.glb" and "b/part.glb" would both be saved as
  // "part.glb".
  if (auto first = run.taken.find(name); first != run.taken.end()) {
    Json record = Json::object();
    record["kind"] = kind;
    record["file"] = name;
    record["reason"] = fmt::format("the {} file of this run was saved as {}; this one was not written over it",
                                   first->second, destination_text);
    run.not_saved.push_back(std::move(record));
    run.lines.push_back(fmt::format("  {} {}  (not written: the {} file has this name)", utf8::pad_right(kind, 10),
                                    name, first->second));
    return true;
  }
  return false;
}

// Whether a regular file with the expected digest is there already; it is recorded as saved.
bool kept_cached(SavedFiles& run, const std::string& kind, const std::string& name, const fs::path& destination,
                 const std::string& expected) {
  // Without an expected digest a copy on disk cannot be shown to match, so the file is downloaded
  // again. The file type is checked before hashing, which would open a FIFO.
  if (expected.empty() || !is_regular_file_at(destination)) return false;
  auto digest = sha256_file_hex(destination);
  // The computed digest carries a prefix that the entry's value lacks, so it is added before
  // comparing. A file that cannot be hashed counts as no match and is downloaded.
  if (!digest || *digest != std::string(kIntegrityPrefix) + expected) return false;
  Json record = Json::object();
  record["kind"] = kind;
  record["file"] = name;
  record["path"] = platform::path_text(destination);
  record["sha256"] = expected;
  record["cached"] = true;
  run.saved.push_back(std::move(record));
  // A kept file claims its name just as a written one does, so a later kind cannot replace it.
  run.take(name, kind, destination);
  run.lines.push_back(fmt::format("  {} {}  (already there, sha256 matches)", utf8::pad_right(kind, 10), name));
  return true;
}

// Downloads the file at `url`, checks its digest and writes it to `destination`.
Result<void> download_checked(const ApiClient& client, SavedFiles& run, const std::string& kind,
                              const std::string& name, const fs::path& destination, const std::string& url,
                              const std::string& expected) {
  const std::string destination_text = platform::path_text(destination);
  BytesReply reply = ZW_TRY(client.get_bytes(ApiPath::handed_back_by_wiki(url)));
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply_as_json(reply.body));
  // The digest is checked on the bytes in memory, before the write, so a mismatch leaves an older
  // file at the destination as it was. If the entry gives no digest, the comparison is skipped.
  if (!expected.empty()) {
    const std::string got = ZW_TRY(sha256_hex(reply.body));
    if (got != std::string(kIntegrityPrefix) + expected) {
      Json mismatch = Json::object();
      mismatch["kind"] = kind;
      mismatch["url"] = url;
      mismatch["expected"] = expected;
      // The prefix is cut so that "got" and "expected" can be compared by eye in the same form.
      mismatch["got"] = got.substr(kIntegrityPrefix.size());
      return output::failure(
          std::move(mismatch),
          {hints::add_hint_action(
              hints::make_error_hint("SCAFFOLD_SHA_MISMATCH",
                                     fmt::format("the {} file did not match its sha256, so it was not saved", kind)),
              "run the command again; if it repeats, report it on zorv/wiki")});
    }
  }
  ZW_TRY_VOID(wrap_writing(write_replacing(destination, reply.body), destination_text));
  Json record = Json::object();
  record["kind"] = kind;
  record["file"] = name;
  record["path"] = destination_text;
  record["sha256"] = expected;
  record["size"] = reply.body.size();
  record["cached"] = false;
  run.saved.push_back(std::move(record));
  // Follows the write because the identity of the new file is read from disk.
  run.take(name, kind, destination);
  run.lines.push_back(fmt::format("  {} {}", utf8::pad_right(kind, 10), name));
  return ok();
}

// The files of `kinds` in `folder`, in order, each once.
Result<void> save_files(const ApiClient& client, const Json& entry, const std::vector<std::string>& kinds,
                        const fs::path& folder, SavedFiles& run) {
  const Json* models = json::find(&entry, "models");
  for (const std::string& kind : kinds) {
    const Json* file = json::find(models, kind);
    const Json* url_value = json::find(file, "url");
    // A kind without an address does not stop the run; the remaining kinds are still handled.
    if (url_value == nullptr || !url_value->is_string()) {
      run.missing.push_back(kind);
      continue;
    }
    const std::string url = url_value->get<std::string>();
    // Lower-cased because digests are compared as plain text later.
    const std::string expected = utf8::to_lower(json::string_or(file, "sha256"));
    const std::string name = scaffold_file_name(json::string_or(file, "path"), kind);
    const fs::path destination = folder / name;
    // Must run before the two steps below: kept_cached could count an earlier kind's file as this
    // one, and a download would overwrite it.
    if (refused_as_taken(run, kind, name, destination)) continue;
    if (kept_cached(run, kind, name, destination, expected)) continue;
    // The first failure ends the loop. Files saved before it stay on disk, but the run ends
    // without its report.
    ZW_TRY_VOID(download_checked(client, run, kind, name, destination, url, expected));
  }
  return ok();
}

// The report of a run with --out; a file left unwritten makes it an error (status 1).
Result<int> report_saved(std::vector<std::string> lines, Json data, Hints hints, SavedFiles run,
                         const std::string& ref, const std::string& folder_text) {
  lines.emplace_back("");
  lines.push_back("saved to " + folder_text);
  // `run` was passed by value, so its lines and arrays can be moved out here.
  for (std::string& l : run.lines) lines.push_back(std::move(l));
  lines.push_back(fmt::format("  {} scaffold.json (this entry)", utf8::pad_right("entry", 10)));
  if (!run.missing.empty())
    hints.push_back(hints::add_hint_cmd_owned(
        hints::make_warn_hint("SCAFFOLD_FILES_MISSING",
                              fmt::format("{} has no {} file yet, so it was not downloaded", ref,
                                          join_with_or(run.missing))),
        fmt::format("zorv-wiki model status {}", quoted_ref(ref))));

  data["out"] = folder_text;
  data["saved"] = std::move(run.saved);
  // The names are gathered while the records are still in place, before not_saved is moved into
  // `data`. An entry reads like "model (part.glb)".
  if (!run.not_saved.empty()) {
    std::vector<std::string> names;
    for (const Json& r : run.not_saved)
      names.push_back(r["kind"].get<std::string>() + " (" + r["file"].get<std::string>() + ")");
    hints.push_back(hints::add_hint_action(
        hints::make_error_hint("SCAFFOLD_NAME_TAKEN",
                               fmt::format("not written, because an earlier file of this run has the same name: {}",
                                           hints::join_with_and(names))),
        "fetch them one at a time with --files <kind> into separate --out folders"));
    data["not_saved"] = std::move(run.not_saved);
    ZW_TRY_VOID(output::finish_outcome(lines, std::move(data), std::move(hints), 1));
    return 0;
  }
  output::print_ok_lines(lines, std::move(data), std::move(hints));
  return 0;
}

}  // namespace

Result<int> run_scaffolds_get(const Get& get, const ApiClient& client) {
  // Settled first, so a mistyped --files is refused before any request is made.
  const std::vector<std::string> kinds = ZW_TRY(wanted_kinds(get));

  // A named scaffold may be an unsupported one, so the full list is requested for it; without a
  // reference the supported ones are enough.
  ScaffoldList list = ZW_TRY(fetch_scaffold_list(client, scaffold_list_query(std::nullopt, get.reference.has_value())));
  const Json entry = ZW_TRY(chosen_entry(get, list));

  const std::string ref = json::string_or(entry, "ref");
  // Trailing slashes go because print_scaffold appends paths that begin with "/".
  std::string base = client.base_url();
  while (!base.empty() && base.back() == '/') base.pop_back();

  Hints hints;
  hints.push_back(hints::make_info_hint(
      "SCAFFOLD_FRAME",
      "positions are in the machine-pin frame (MP1 at 0, 0, mm, Y up); `model` has a node per part (MP1, MC1...); "
      "the footprint names contacts MC<n>, tell pins from contacts by contactType"));
  // An unsupported scaffold is still shown and downloaded; the user only gets a warning. The full
  // list fetched for a reference supplies the supported refs it names.
  if (!json::is_true(json::find(&entry, "supported"))) hints.push_back(not_supported_hint(ref, supported_scaffold_refs(list.entries)));

  std::vector<std::string> lines = print_scaffold(entry, base);
  Json data = Json::object();
  data["scaffold"] = entry;

  if (!get.out) {
    hints.push_back(hints::add_hint_cmd_owned(
        hints::make_info_hint("SCAFFOLD_DOWNLOAD", "download the web, model and footprint files to load them from disk"),
        fmt::format("zorv-wiki scaffolds get {} --out <dir>", quoted_ref(ref))));
    // Both keys are present without a folder too, so JSON readers find the same fields in either
    // case.
    data["out"] = nullptr;
    data["saved"] = Json::array();
    output::print_ok_lines(lines, std::move(data), std::move(hints));
    return 0;
  }

  const fs::path folder(*get.out);
  const std::string folder_text = platform::path_text(folder);
  // Created only once an entry has been chosen, so a failed lookup leaves no empty folder behind.
  ZW_TRY_VOID(wrap_creating_dir(platform::create_folders(folder), folder_text));

  SavedFiles run;
  ZW_TRY_VOID(save_files(client, entry, kinds, folder, run));

  const fs::path entry_file = folder / "scaffold.json";
  // Reached only if no download failed. scaffold_file_name keeps the name "scaffold.json" from the
  // model files, so this write does not replace one of them under that name.
  ZW_TRY_VOID(wrap_writing(write_replacing(entry_file, json::pretty(entry)), platform::path_text(entry_file)));

  return report_saved(std::move(lines), std::move(data), std::move(hints), std::move(run), ref, folder_text);
}

}  // namespace zw::scaffolds
