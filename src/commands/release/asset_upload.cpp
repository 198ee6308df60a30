/*
 * Stores files on a release by two routes: those under kChunkBytes go together in one multipart
 * POST, the rest one at a time through upload_release_asset_chunked. Tags and paths are judged
 * first, so a refusal there comes before any request. Replies build up in a single `result`, which
 * starts as an empty 201 reply, is replaced by the multipart reply and then gains the assets of
 * the chunked ones. When the multipart request fails in transport or with a status that falls_back
 * lists, its files go to the front of the chunked queue. The first chunked failure stops the run,
 * and failed_asset_end reports what was stored along with a command for the rest.
 */
#include "client/request_path.h"
#include "commands/release/asset_upload.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>

#include <sys/stat.h>

#include <fmt/core.h>

#include "commands/common/final_component.h"
#include "commands/common/partial_run.h"
#include "commands/release/chunked_upload.h"
#include "commands/release/release_assets.h"
#include "hints/hints.h"
#include "output/output.h"
#include "platform/fd.h"
#include "support/json_util.h"
#include "support/percent.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw::release {

using hints::add_hint_action;
using hints::make_error_hint;
using hints::make_hint;
using hints::make_info_hint;
using hints::make_warn_hint;

namespace {

// One accepted path. `path` stays as the user gave it, for reading and for the re-run command;
// `name` is what the registry is told; `size` is what stat returned, which picks the route and
// later fixes the chunk count.
struct FileEntry {
  std::string path;
  std::string name;
  std::uint64_t size = 0;
};

// The 201 lets a run without a successful multipart request (large files only, or after the
// fallback) pass the is_2xx check and gives merge_chunk_reply an array to append to.
JsonReply empty_upload_reply() { return JsonReply{201, Json{{"ok", true}, {"assets", Json::array()}}}; }

// Statuses after which the same files are tried again in chunks. One that is not listed, such as
// 409 or 500, counts as the registry's answer and ends the run.
bool falls_back(std::uint16_t status) {
  static constexpr std::uint16_t kStatuses[] = {408, 413, 502, 503, 504, 520, 521, 522, 523, 524, 530};
  return std::find(std::begin(kStatuses), std::end(kStatuses), status) != std::end(kStatuses);
}

// Adds no newline, so the caller's text must end with one. The flush makes the text show before
// the slow upload that follows.
void line(const HelperIo& io, std::string_view text) {
  io.err->write(text);
  io.err->flush();
}

// The filenames of the assets the replies so far say were stored.
std::vector<std::string> stored_asset_names(const Json& result) {
  std::vector<std::string> names;
  const Json* assets = result.is_object() ? json::find(result, "assets") : nullptr;
  if (assets == nullptr || !assets->is_array()) return names;
  // Rows without a text filename are passed over, so the result can be shorter than the array.
  for (const Json& a : *assets)
    if (auto name = json::string_field(a, "filename")) names.push_back(std::move(*name));
  return names;
}

// What a release upload run had asked for, for the report of a run that stopped part-way.
struct UploadRun {
  // Apart from `stored`, the members are views and references into the arguments and locals of
  // upload_release_assets, so a run must not outlive that call. `chunked` is the whole queue,
  // including the files already done.
  std::string_view reference;
  std::string_view version;
  const std::optional<std::string>& platform;
  const std::optional<std::string>& arch;
  const std::vector<FileEntry>& chunked;
  std::vector<std::string> stored;
};

// An asset failed after others were stored (or one of its chunks was refused for good): the session
// was aborted, so nothing of it remains; the stored ones stay on the release.
[[nodiscard]] Error failed_asset_end(UploadRun run, std::size_t failed_at, const Json& failed_chunk,
                                          FailedWrite failure) {
  const FileEntry& entry = run.chunked[failed_at];
  PartialRun partial;
  partial.code = "UPLOAD_ABORTED";
  partial.done_key = "stored";
  partial.done_count = run.stored.size();
  // Stored files plus the failed one and those behind it. With 3 files stored by the multipart
  // request and a queue of 4 that fails at index 1, `stored` holds 4 names and the total is 4 + 4
  // - 1 = 7.
  partial.total = run.stored.size() + run.chunked.size() - failed_at;
  partial.done = run.stored;
  partial.noun = "asset(s)";
  partial.item_key = "filename";
  partial.item = entry.name;
  partial.item_text = entry.name;
  // Set when a chunk was given up on. The numbers count from zero in the JSON and from one in the
  // text: chunk 2 with chunk_count 5 reads "chunk 3/5".
  if (failed_chunk.is_object()) {
    partial.extra = failed_chunk;
    partial.item_text = fmt::format("chunk {}/{} of {}", failed_chunk["chunk"].get<std::uint64_t>() + 1,
                                    failed_chunk["chunk_count"].get<std::uint64_t>(), entry.name);
  }
  std::string cmd = fmt::format("zorv-wiki release upload {} {}", hints::quote_cmd_value(run.reference),
                                hints::quote_cmd_value(run.version));
  // The failed file goes into the re-run command but not into `not_tried`, because it was tried.
  // Files before `failed_at` are complete and appear in neither.
  for (std::size_t i = failed_at; i < run.chunked.size(); ++i) {
    if (i > failed_at) partial.not_tried.push_back(run.chunked[i].name);
    cmd += " " + hints::quote_cmd_value(run.chunked[i].path);
  }
  // These are the values as the user typed them, not the parsed ones, so the re-run goes through
  // the same parsing.
  if (run.platform) cmd += " --platform " + hints::quote_cmd_value(*run.platform);
  if (run.arch) cmd += " --arch " + hints::quote_cmd_value(*run.arch);
  partial.rerun =
      fmt::format("the upload session of {} was aborted server-side, so nothing partial remains; re-run with only the "
                  "files not stored (each run starts a fresh session)",
                  entry.name);
  partial.rerun_cmd = std::move(cmd);
  return partial_run_end(std::move(partial), std::move(failure));
}

}  // namespace

void merge_chunk_reply(JsonReply& result, const JsonReply& chunk) {
  // Done before anything is read from the result, since the lines below index into its body as an
  // object.
  if (!result.body.is_object()) result.body = empty_upload_reply().body;
  result.status = chunk.status;
  // Rows are copied out of the const reply first, so they can be moved into the result. A reply
  // without an `assets` array leaves this empty and adds nothing.
  Json added = Json::array();
  if (chunk.body.is_object()) {
    auto it = chunk.body.find("assets");
    if (it != chunk.body.end() && it->is_array()) added = *it;
  }
  Json& assets = result.body["assets"];
  if (assets.is_array()) {
    // Rows from earlier replies stay in front, so the merged list follows the order of sending.
    for (Json& a : added) assets.push_back(std::move(a));
  } else {
    assets = std::move(added);
  }
  if (!chunk.body.is_object()) return;
  // Values already present win, so the first reply that carries a key decides it.
  for (const char* key : {"owner", "slug", "version"}) {
    if (!result.body.contains(key) && chunk.body.contains(key)) result.body[key] = chunk.body[key];
  }
}

// Hints gathered along the way are handed over only by the final print, so a run that ends early
// does not show them; that is why the fallback is also announced on io.err at once.
Result<void> upload_release_assets(const ApiClient& client, std::string_view reference, std::string_view version,
                                   const std::vector<std::string>& files, const std::optional<std::string>& platform,
                                   const std::optional<std::string>& arch, const HelperIo& io) {
  const PathPart package = ZW_TRY(owner_qualified_release_ref(reference, "upload", "POST"));
  std::vector<MultipartPart> parts;
  std::optional<std::string> want_platform;
  std::optional<std::string> suffix_arch;
  if (platform) {
    ParsedPlatform parsed = ZW_TRY(parse_asset_platform(*platform));
    want_platform = parsed.platform;
    suffix_arch = parsed.arch;
    parts.push_back({"platform", std::nullopt, std::nullopt, parsed.platform});
  }
  // An arch can come from the --platform value, from --arch or from both. When both are given they
  // are compared in parsed form, and agreement is accepted.
  std::optional<std::string> want_arch = suffix_arch;
  if (arch) {
    std::string word = ZW_TRY(parse_asset_arch(*arch));
    if (suffix_arch && *suffix_arch != word)
      return Error(fmt::format(
          "conflicting arch: --platform says '{}' but --arch says '{}' -- pass one or make them agree", *suffix_arch,
          word));
    want_arch = std::move(word);
  }
  if (want_arch) parts.push_back({"arch", std::nullopt, std::nullopt, *want_arch});

  // Every path is judged before anything is sent: one that is not a file, or that gives no file
  // name or the name of another path, would otherwise be reported as uploaded or stored twice.
  std::vector<FileEntry> entries;
  // Refusals are collected instead of returned one by one, so a single run names all the bad
  // paths.
  std::vector<std::string> refused;
  for (const std::string& path : files) {
    struct stat st;
    // stat follows symbolic links, so a link to a regular file is accepted. A missing path and a
    // directory get the same refusal.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      refused.push_back(fmt::format("{} (not a file)", path));
      continue;
    }
    FileEntry entry{path, utf8::decode_lossy(final_component(path)), static_cast<std::uint64_t>(st.st_size)};
    if (entry.name.empty() || entry.name == "." || entry.name == "..") {
      refused.push_back(fmt::format("{} (no file name after the last / or \\)", path));
      continue;
    }
    // The comparison uses the decoded name, which is the one sent. Given a/x.zip and b/x.zip, the
    // second is refused as "b/x.zip (stored as x.zip, as a/x.zip is)"; listing the same path twice
    // is refused too.
    auto same = std::find_if(entries.begin(), entries.end(), [&](const FileEntry& e) { return e.name == entry.name; });
    if (same != entries.end()) {
      refused.push_back(fmt::format("{} (stored as {}, as {} is)", path, entry.name, same->path));
      continue;
    }
    entries.push_back(std::move(entry));
  }
  if (!refused.empty())
    return Error::format("refused before sending anything: {}", join(refused, ", "));

  std::vector<FileEntry> small, large;
  for (FileEntry& entry : entries) {
    // A file of exactly kChunkBytes is already large. The smaller ones are read whole into `parts`
    // and held in memory together, and a read failure here still ends the run before any request.
    if (entry.size >= kChunkBytes) {
      large.push_back(std::move(entry));
      continue;
    }
    std::string bytes = ZW_TRY(platform::read_file_bytes(entry.path));
    parts.push_back({"files", entry.name, std::nullopt, std::move(bytes)});
    small.push_back(std::move(entry));
  }
  // Refused paths have already returned above, so this is reached when `files` itself was empty.
  if (small.empty() && large.empty()) return Error("no files uploaded (none of the given paths were files)");

  Hints hints;
  std::vector<FileEntry> chunked = large;
  JsonReply result = empty_upload_reply();
  if (!small.empty()) {
    const RequestPath path = ZW_TRY(request_path("POST", {"/api/packages/", package, "/", value_segment(version), "/assets"}));
    // The form takes over the bytes in `parts`. A fallback therefore reads the small files again
    // from their paths.
    Result<JsonReply> sent = client.post_raw(path, make_multipart_form(std::move(parts)));
    std::optional<std::string> reason;
    // With a reason set, `result` keeps its empty 201 reply, so the status check below lets the
    // chunked queue start. Without one, the multipart reply becomes the result, whatever its
    // status.
    if (!sent) reason = sent.error().innermost();
    else if (falls_back(sent->status)) reason = fmt::format("HTTP {}", sent->status);
    else result = std::move(*sent);
    if (reason) {
      line(io, fmt::format("the single upload of {} file(s) failed ({}); sending them in chunks instead\n",
                           small.size(), *reason));
      hints.push_back(make_warn_hint(
          "UPLOAD_FELL_BACK_TO_CHUNKS",
          fmt::format("the single upload of {} file(s) failed ({}), so they were sent through the chunked upload "
                      "instead",
                      small.size(), *reason)));
      chunked = small;
      chunked.insert(chunked.end(), large.begin(), large.end());
    }
  }
  // A refused multipart request ends the run here, before any large file is sent.
  if (!is_2xx(result.status)) return output::http_failure(result.status, result.body);

  // Kept apart from the replies, because a successful chunked reply may not list the asset it
  // stored.
  std::vector<std::string> completed;
  for (std::size_t i = 0; i < chunked.size(); ++i) {
    const FileEntry& entry = chunked[i];
    Json failed_chunk;
    Result<JsonReply> reply = upload_release_asset_chunked(client, package, version, entry.path, entry.name,
                                                           entry.size, want_platform, want_arch, io, &failed_chunk);
    // An error that already carries a printed status is passed on as it is, ahead of the
    // partial-run report.
    if (!reply && reply.error().printed_status()) return std::move(reply).error();
    if (!reply || !is_2xx(reply->status)) {
      std::vector<std::string> stored = stored_asset_names(result.body);
      // Joins the names from the replies with the completed ones, without repeats, so that
      // `done_count` does not count an asset twice.
      for (const std::string& name : completed)
        if (std::find(stored.begin(), stored.end(), name) == stored.end()) stored.push_back(name);
      // With nothing stored and no chunk given up on, for example when upload-init of the first
      // file is refused, there is no partial state to describe and the plain failure is returned.
      if (stored.empty() && failed_chunk.is_null()) {
        if (!reply) return std::move(reply).error();
        return output::http_failure(reply->status, reply->body);
      }
      return failed_asset_end(UploadRun{reference, version, platform, arch, chunked, stored}, i, failed_chunk,
                              FailedWrite::of(std::move(reply)));
    }
    merge_chunk_reply(result, *reply);
    completed.push_back(entry.name);
    hints.push_back(make_info_hint(
        "CHUNKED_UPLOAD",
        fmt::format("{} ({}) was sent as {} chunk(s) of up to {} MiB through the registry's chunked upload (short "
                    "requests a slow line survives), reassembled and sha256-verified server-side",
                    entry.name, format_asset_size(entry.size), chunk_count_for(entry.size), kChunkBytes / 1048576)));
  }

  hints.push_back(make_info_hint(
      "RELEASE_ASSET_MODEL",
      fmt::format("uploaded a downloadable asset tagged '{}'. Release assets are anonymously downloadable but are NOT "
                  "pulled into `pkg install` (install fetches only the consumer-platform package: manifest + scripts "
                  "+ bundled skills). Tag each binary's platform so e.g. a windows installer is never dragged onto a "
                  "linux install.",
                  want_platform.value_or("any"))));

  const Json no_assets;
  const Json& assets = result.body.is_object() && result.body.contains("assets") ? result.body["assets"] : no_assets;
  // Skipped when either flag supplied an arch; a wrongly stored arch is then caught by the
  // mismatch check below.
  if (!want_arch) {
    const std::vector<std::string> unset = arch_unset_asset_names(assets);
    if (!unset.empty())
      hints.push_back(add_hint_action(
          make_warn_hint("ARCH_UNSET",
                         fmt::format("stored with arch 'any': {} -- no --arch was given and the filename carried no "
                                     "arch, so the asset makes no arch claim",
                                     join(unset, ", "))),
          "if it is a compiled binary, tag it: --arch x64 | arm64 | universal (raw uname -m is folded). An 'any' "
          "binary is served to every arch, so an arm64 host can be handed the x64 build. If it genuinely is "
          "arch-agnostic (a script), 'any' is correct -- ignore this."));
  }
  // Compares the merged rows of both routes with the requested tags. A difference adds a warning
  // and does not turn the upload into a failure.
  if ((want_platform || want_arch) && assets.is_array()) {
    std::vector<std::string> mismatches;
    for (const Json& row : assets)
      if (auto d = describe_asset_mismatch(want_platform, want_arch, row)) mismatches.push_back(std::move(*d));
    if (!mismatches.empty()) {
      Hint h = add_hint_action(
          make_warn_hint("ASSET_TAG_NOT_APPLIED",
                         fmt::format("asked for {}/{} but the registry stored: {}", want_platform.value_or("(unset)"),
                                     want_arch.value_or("(unset)"), join(mismatches, ", "))),
          "the tag you passed was not applied, so this asset may be served to the wrong hosts -- re-tag it, then "
          "confirm with `release assets`");
      // `<platform>` is left in the command for the user to fill in.
      h.cmd = fmt::format("zorv-wiki release platform {} {} <platform> --from any", hints::quote_cmd_value(reference),
                          hints::quote_cmd_value(version));
      hints.push_back(std::move(h));
    }
  }
  return print_release_upload_result(result.status, result.body, std::move(hints));
}

}  // namespace zw::release
