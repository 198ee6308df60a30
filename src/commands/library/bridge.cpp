/*
 * Runs the zorv-bridge program as a child process and uses it to install a library into desktop
 * KiCad. Each bridge call passes through run_desktop_bridge, which judges the JSON reply;
 * run_bridge_verb wraps it for calls aimed at one desktop. The install depends on its order:
 * resolve the library, export it to a temporary folder, settle the target, send the zip, then
 * install from the path the bridge reported. Hints collected on the way travel in one list to the
 * final output or to the refusal.
 */
#include "commands/library/bridge.h"

#include <fmt/core.h>
#include <fmt/ranges.h>

#include "commands/library/library_export.h"
#include "commands/library/library_run.h"
#include "hints/hints.h"
#include "output/output.h"
#include "platform/process.h"
#include "platform/temp.h"
#include "support/json_util.h"
#include "support/safe_name.h"
#include "support/utf8.h"

namespace zw::library {

namespace {

constexpr std::string_view kProgram = "zorv-bridge";
constexpr std::string_view kThread = "zorv-wiki library install";

// Serves error messages only: a reply that cannot be written as text becomes empty instead of
// throwing and hiding the failure being reported.
std::string compact_or_empty(const Json& value) {
  try {
    return json::compact(value);
  } catch (const std::exception&) {
    return {};
  }
}

// Anything but a usable number gives 0, arrays included; count_parts in the export code takes an
// array's size instead.
std::uint64_t count(const Json* value) {
  if (value == nullptr || !value->is_number()) return 0;
  return json::as_u64(*value).value_or(0);
}

}  // namespace

Result<Json> parse_bridge_output(std::string_view out) {
  // Decoding comes first, so stray bytes that are not UTF-8 neither stop the parse outright nor
  // end up in the error text.
  const std::string text = utf8::decode_lossy(out);
  auto parsed = json::parse(utf8::trim(text));
  if (!parsed) return Error::format("zorv-bridge returned non-JSON: {}", utf8::take_chars(text, 300));
  return std::move(*parsed);
}

// Either sign is enough. A status other than "ok" does not settle the matter, because success is
// still consulted.
bool bridge_reply_succeeded(const Json& reply) {
  if (const Json* status = json::find(reply, "status"); status != nullptr && status->is_string() &&
                                                          status->get_ref<const std::string&>() == "ok")
    return true;
  return json::is_true(json::find(reply, "success"));
}

Result<Json> run_desktop_bridge(const std::vector<std::string>& args) {
  process::Options options;
  options.argv.emplace_back(kProgram);
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  // With no input to read, the bridge cannot sit waiting for an answer from the terminal.
  options.stdin_stream = process::Stream::null;
  options.stdout_stream = process::Stream::capture;
  // Captured so the bridge's messages do not mix with this program's own output.
  options.stderr_stream = process::Stream::capture;
  auto child = process::start(options);
  if (!child)
    return Error::format(
        "zorv-bridge is not installed or not on PATH ({}); `library install` drives desktop KiCad through it. "
        "Install Zorv Bridge on the desktop and its CLI in this container, or use `library export` and carry the "
        "bundle yourself",
        child.error().text());
  // The exit status and standard error are the bridge's own business: only its reply counts.
  const process::Outcome outcome = ZW_TRY(child->wait());
  Json reply = ZW_TRY(parse_bridge_output(outcome.out));
  if (bridge_reply_succeeded(reply)) return reply;
  // Index 4 holds the verb in the argument list run_bridge_verb builds. The one-word "targets"
  // call is shorter, so its failure message says "verb" instead.
  const std::string_view verb = args.size() >= 5 ? std::string_view(args[4]) : std::string_view("verb");
  return Error::format("zorv-bridge {} failed: {}", verb, utf8::take_chars(compact_or_empty(reply), 400));
}

Result<Json> run_bridge_verb(std::string_view target, std::string_view verb, const Json& arguments) {
  std::string encoded;
  try {
    encoded = arguments.dump();  // strict: a path that is not UTF-8 must not reach the bridge altered
  } catch (const std::exception& e) {
    return Error::format("the arguments of zorv-bridge {} cannot be written as JSON: {}", verb, e.what());
  }
  // The verb's place in this list matters: run_desktop_bridge reads it back from index 4 for its
  // error text, so change both together.
  return run_desktop_bridge({"--target", std::string(target), "--ai-thread", std::string(kThread),
                             std::string(verb), std::move(encoded)});
}

// Entries without a text name are neither counted nor listed. Exactly one name must remain; with
// several the choice is left to the user, and the error lists them.
Result<std::string> pick_bridge_target() {
  const Json reply = ZW_TRY(run_desktop_bridge({"targets"}));
  std::vector<std::string> names;
  if (const Json* targets = json::find(reply, "targets"); targets != nullptr && targets->is_array())
    for (const Json& t : *targets)
      if (const Json* name = json::find(t, "name"); name != nullptr && name->is_string())
        names.push_back(name->get<std::string>());
  if (names.empty())
    return Error(
        "no desktop is connected via Zorv Bridge; `library install` needs one (export + copy the bundle by hand "
        "otherwise: `library export`)");
  if (names.size() > 1)
    return Error::format("{} desktops connected; pick one with --target: {}", names.size(), fmt::join(names, ", "));
  // The name goes back to the bridge as an argument of its own: it must not read as an option.
  if (!is_passable_argument(names.front()))
    return Error::format(
        "zorv-bridge named the desktop '{}', which cannot be passed as an argument; pass --target, or use "
        "`library export` and carry the bundle yourself",
        names.front());
  return std::move(names.front());
}

Result<int> run_library_install(const Install& a, const ApiClient& client) {
  ResolvedLibrary lib = ZW_TRY(resolve_library_id(client, a.reference));
  Hints hints = std::move(lib.hints);
  // The id becomes part of a file name on both machines, so it is checked before any path is built
  // from it.
  ZW_TRY_VOID(check_safe_name("library id", lib.id, "the library reference"));
  const std::string file_name = fmt::format("zorv-wiki-{}.zip", lib.id);

  // A private folder, so no other user can plant a link under the bundle's name.
  platform::TempFolder staging = ZW_TRY(platform::TempFolder::create("zorv-wiki-"));
  const std::string local = (staging.path() / file_name).string();
  // Passing an explicit output path keeps the export from choosing its default name in the current
  // directory.
  ExportOutcome outcome = ZW_TRY(export_library(client, lib.id, a.format, local, hints));
  if (auto* refused = std::get_if<ExportRefusal>(&outcome)) {
    (void)staging.remove();
    return refusal_end(*refused, std::move(hints));
  }
  LibraryExport& exported = std::get<LibraryExport>(outcome);
  const std::string library_name = a.library_name ? *a.library_name : exported.lib_name;
  // Settled only after the export has succeeded, so a refused export never starts the bridge. A
  // given target skips the "targets" call altogether.
  const std::string target = a.target ? *a.target : ZW_TRY(pick_bridge_target());

  Json send = Json::object();
  send["filePaths"] = Json::array({local});
  // %TEMP% is sent unexpanded; where the file really landed is learned from destinationPaths in
  // the reply.
  send["dest"] = fmt::format("%TEMP%/{}", file_name);
  const Json sent = ZW_TRY(run_bridge_verb(target, "send_files", send));
  const Json* dest = json::find(sent, "destinationPaths");
  // Stays null unless the reply holds a non-empty array, so the element access cannot run past the
  // end.
  const Json* first = dest != nullptr && dest->is_array() && !dest->empty() ? &(*dest)[0] : nullptr;
  if (first == nullptr || !first->is_string())
    return Error::format("send_files reported no destinationPaths; bridge response: {}", compact_or_empty(sent));
  // From here on only the desktop path is needed. The local folder had to last until send_files
  // returned, since that call names a file inside it.
  const std::string staged = first->get<std::string>();
  (void)staging.remove();  // a failure to remove the local copy does not matter now

  Json install = Json::object();
  install["zipPath"] = staged;
  install["libraryName"] = library_name;
  // The option is negative and the bridge's member positive, hence the inversion.
  install["capture"] = !a.no_capture;
  const Json reply = ZW_TRY(run_bridge_verb(target, "kicad_install_library_bundle", install));
  const Json* data = json::find(reply, "data");
  // Without a "data" member the whole reply serves as the result, and the counts are looked up at
  // its top level.
  const Json result = data != nullptr ? *data : reply;
  hints.push_back(hints::make_info_hint(
      "LIB_INSTALLED",
      fmt::format("'{}' installed into desktop KiCad on {}: {} symbol(s), {} footprint(s), {} 3D model(s); both lib "
                  "tables registered",
                  library_name, target, count(json::find(result, "symbols")), count(json::find(result, "footprints")),
                  count(json::find(result, "modelsInstalled")))));
  if (json::is_true(json::find(result, "restartNeeded")) || json::is_true(json::find(result, "kicadRunning")))
    hints.push_back(hints::make_warn_hint("KICAD_RESTART_NEEDED",
                                          "KiCad was running and reads lib tables at startup only: restart it "
                                          "yourself to see the library (the bridge never closes a running KiCad)"));
  // Read from the reply itself, not from result, which may be only its "data" part.
  const Json* proof = json::find(reply, "openedInBackground");

  Json out = Json::object();
  out["installed"] = result;
  out["target"] = target;
  const Json* report = json::find(exported.report, "report");
  out["report"] = report != nullptr ? *report : Json(nullptr);
  // Comes out as a boolean in every case: a missing or non-boolean member gives false.
  out["capture_proof"] = proof != nullptr && proof->is_boolean() && proof->get<bool>();
  output::print_ok(std::move(out), std::move(hints));
  return 0;
}

}  // namespace zw::library
