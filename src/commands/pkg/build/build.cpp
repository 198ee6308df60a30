/*
 * Fetches a package version's build plan and either prints it with hints or, when asked to run,
 * builds the package locally and vouches for the result. A run goes from source download through
 * an archive check, unpacking and the recipe steps to locating the output, packing it and posting
 * its hash. Each stage relies on the one before, and the first failure ends the run, leaving the
 * build folder in place. Both modes read the plan's `status` to choose their path, and both take
 * the recipe through the same reader.
 */
#include "commands/pkg/build/build.h"

#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "client/deployment.h"
#include "client/page_ref.h"
#include "client/request_path.h"
#include "core/archive_safety.h"
#include "core/build_output.h"
#include "hints/hints.h"
#include "output/output.h"
#include "platform/fd.h"
#include "platform/process.h"
#include "platform/temp.h"
#include "support/json_util.h"
#include "commands/common/query_string.h"
#include "support/process_settings.h"
#include "support/safe_name.h"

namespace zw::pkg {

namespace {

// Progress goes to standard error in both output modes.
void progress(const std::string& line) {
  // One trailing newline is cut because the text is handed over as a whole line; callers here pass
  // theirs with it.
  std::string_view text = line;
  if (text.ends_with('\n')) text.remove_suffix(1);
  output::process_printer().line(text, true);
}

// A missing or non-array recipe gives an empty list, and entries that are not strings are skipped.
// Callers treat empty as its own case: a local build refuses to start, and the provenance hint
// falls back to general advice.
std::vector<std::string> recipe_steps(const Json& plan) {
  std::vector<std::string> steps;
  if (const Json* recipe = json::find(plan, "recipe"); recipe != nullptr && recipe->is_array())
    for (const Json& step : *recipe)
      if (step.is_string()) steps.push_back(step.get<std::string>());
  return steps;
}

// Joined for display only, as in `make && make install`; a local run starts the steps one by one
// instead.
std::string join_steps(const std::vector<std::string>& steps) {
  std::string out;
  for (const std::string& step : steps) {
    if (!out.empty()) out += " && ";
    out += step;
  }
  return out;
}

Hint build_ready_hint(std::string_view name, std::string_view message) {
  return hints::add_hint_cmd_owned(hints::make_hint(HintLevel::info, "BUILD_READY", message),
                                   fmt::format("zorv-wiki pkg install {}", hints::quote_cmd_value(name)));
}

// Follows symbolic links, so a dangling link counts as absent. So does a path that cannot be
// examined, since every stat failure gives false.
bool path_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Streams the source tarball into a file beside `target`, which it becomes only once a 2xx
// reply has arrived whole.
class FileSink final : public ResponseSink {
 public:
  // Holds a reference only, so the temporary file must outlive the sink.
  explicit FileSink(platform::TempFile& file) : file_(file) {}
  Result<void> head(const ResponseHead& head) override {
    status_ = head.status;
    return ok();
  }
  Result<void> chunk(std::string_view bytes) override {
    // The body of an error reply is dropped, yet success is returned, so the transfer can finish
    // and the caller can judge the status itself.
    if (!is_2xx(status_)) return ok();
    return file_.write(bytes);
  }

 private:
  platform::TempFile& file_;
  std::uint16_t status_ = 0;
};

// The archive appears at `target` only through the commit at the end. Any earlier return leaves
// that name unused, so later stages do not meet a partial or error body there.
Result<void> download_source(const ApiClient& client, const std::string& tarball, const std::filesystem::path& target) {
  platform::TempFile file = ZW_TRY(platform::TempFile::create_beside(target, "part"));
  FileSink sink(file);
  const ResponseHead head = ZW_TRY(client.get_response(ApiPath::handed_back_by_wiki(tarball), sink));
  // Must precede the general status check, which would also catch 403 but give only its number.
  if (head.status == 403)
    return Error(
        "source is sealed: this package has source_visibility: private, so build-from-source is only available to "
        "its owner/org members. Install the published binary instead (zorv-wiki pkg install <ref>), or ask the owner "
        "to build and vouch it.");
  if (!is_2xx(head.status))
    return Error(fmt::format("downloading source {} returned HTTP {}", tarball, head.status));
  return file.commit_to(target);
}

// Every step gets its own shell started in `src`, so a `cd` or an exported variable in one step
// does not reach the next. Steps that depend on such state have to be written as one string.
Result<void> run_step(const std::string& step, const std::filesystem::path& src) {
  progress(fmt::format("  $ {}\n", step));
  process::Options options;
  options.argv = {"sh", "-c", step};
  options.working_folder = src;
  // JSON mode keeps standard output for the one envelope.
  if (settings::json_mode()) options.stdout_stream = process::Stream::to_stderr;
  auto outcome = process::run(options);
  // This is a failure to run the shell at all; a step that ran and failed is handled below.
  if (!outcome) return std::move(outcome).context("spawning recipe step: {}", step).error();
  if (!outcome->success()) {
    // Follows the shell's convention for a process killed by a signal: signal 9 is shown as 137,
    // while a plain exit code of 2 stays 2.
    const int code = outcome->signal != 0 ? 128 + outcome->signal : outcome->exit_code;
    return Error(fmt::format("recipe step failed ({}): {}", code, step));
  }
  return ok();
}

// Reads the reply in three steps: `promoted` true means this build became canonical, `promoted`
// false with `matches` false means the hash differs, and any other `matches` value, including
// none, counts as recorded. Without a boolean `promoted` there is no hint at all.
Hints vouch_reply_hints(const Json& reply) {
  Hints out;
  const Json* promoted = json::find(reply, "promoted");
  if (promoted == nullptr || !promoted->is_boolean()) return out;
  if (promoted->get<bool>()) {
    out.push_back(
        hints::make_hint(HintLevel::info, "BUILD_VOUCHED",
                         "your build is the canonical artifact for this version + platform (first vouch, N=1)"));
    return out;
  }
  const Json* matches = json::find(reply, "matches");
  if (matches != nullptr && matches->is_boolean() && !matches->get<bool>()) {
    out.push_back(hints::add_hint_action(
        hints::make_hint(HintLevel::warn, "BUILD_MISMATCH",
                         "your artifact hash differs from the already-promoted build for this version + platform"),
        "a different build is canonical; check your toolchain/recipe, or the canonical build may be wrong"));
    return out;
  }
  out.push_back(hints::make_hint(HintLevel::info, "BUILD_VOUCHED",
                                 "vouch recorded; an artifact was already promoted for this version + platform"));
  return out;
}

// The local run of a plan that needs building.
Result<void> build_here(const ApiClient& client, const Json& plan, const std::string& name,
                        const std::string& version) {
  // The plan's required fields are all checked before a folder is made or anything is downloaded,
  // so an incomplete plan leaves nothing on disk.
  const Json* source = json::find(plan, "source");
  const std::optional<std::string> tarball =
      source != nullptr && source->is_object() ? json::string_field(*source, "tarball") : std::nullopt;
  if (!tarball) return Error("build plan is missing source.tarball");
  const std::vector<std::string> steps = recipe_steps(plan);
  // The default `.` makes the whole source folder the output.
  const std::string output = json::string_field(plan, "output").value_or(".");
  const std::optional<std::string> vouch_url = json::string_field(plan, "vouch_url");
  if (!vouch_url) return Error("build plan is missing vouch_url");
  // The plan's own platform wins; the one this program was built for is only the fallback. The
  // value is sent with the vouch.
  const std::string platform = json::string_field(plan, "platform").value_or(std::string(deployment::kPlatformJoined));
  if (steps.empty()) return Error("build plan declares no recipe steps");
  // The version names the build folder.
  ZW_TRY_VOID(check_safe_name("version", version, "the registry"));

  // The process id and version in the prefix let a user tell kept build folders apart.
  platform::TempFolder folder =
      ZW_TRY(platform::TempFolder::create(fmt::format("zorv-wiki-build-{}-{}-", ::getpid(), version)));
  const std::filesystem::path src = folder.path() / "src";
  // `src` sits one level below the build folder, so the downloaded archive lies beside the
  // unpacked source and not among its files.
  if (::mkdir(src.c_str(), 0700) != 0) return Error::from_errno(errno);
  // Kept for the user to inspect, whatever happens next.
  const std::filesystem::path build_folder = folder.release();
  const std::filesystem::path archive = build_folder / "source.tgz";

  progress(fmt::format("build: fetching source {}\n", *tarball));
  ZW_TRY_VOID(download_source(client, *tarball, archive));
  // Has to stay between download and extraction: it examines the archive before any entry is
  // written to `src`.
  ZW_TRY_VOID(check_tarball_safety(archive));
  if (auto unpacked = extract_tarball(archive, src); !unpacked)
    return std::move(unpacked).context("extracting source tarball failed").error();

  // Neither the recipe nor its source carries a digest or signature.
  const Hint unverified = hints::make_warn_hint(
      "UNVERIFIED_CODE",
      fmt::format("{}@{}: the build recipe and its source ran unverified (a build plan carries no digest or signature)",
                  name, version));
  progress(fmt::format("build: running recipe in {} ...\n", platform::path_text(src)));
  // Shown before the first step runs, so a user at a terminal sees it in time. In JSON mode it
  // appears only among the hints of the final reply.
  if (!settings::json_mode()) progress(hints::render_hint(unverified) + "\n");
  // The first failing step ends the build, so later steps can count on the earlier ones having
  // succeeded.
  for (const std::string& step : steps) ZW_TRY_VOID(run_step(step, src));

  // A recipe can succeed without producing what it declared, so the output is looked for before
  // anything is packed or vouched.
  const std::filesystem::path found = ZW_TRY(check_build_output(src, output));
  const PackedOutput packed = ZW_TRY(pack_build_output(found));

  Json vouch = Json::object();
  vouch["platform"] = platform;
  vouch["sha256"] = packed.sha256;
  vouch["bytes"] = packed.bytes;
  const JsonReply reply = ZW_TRY(client.request("POST", ApiPath::handed_back_by_wiki(*vouch_url), vouch));
  // A refused vouch fails the command even though the build itself succeeded; the files remain in
  // the build folder.
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);

  Hints hints{unverified};
  for (Hint& h : vouch_reply_hints(reply.body)) hints.push_back(std::move(h));
  Json data = Json::object();
  // `vouch` is moved only now, after the request that needed it.
  data["vouched"] = std::move(vouch);
  data["build_dir"] = platform::path_text(src);
  data["output"] = platform::path_text(found);
  data["response"] = reply.body;
  output::print_ok(std::move(data), std::move(hints));
  return ok();
}

}  // namespace

// Gives one hint that a build is needed, and a second one when the plan names an existing vouched
// build. Missing details in that record fall back to `someone` and an empty hash rather than
// dropping the hint.
Hints build_provenance_hint(const Json& plan, std::string_view name, std::string_view version) {
  Hints out;
  const std::vector<std::string> steps = recipe_steps(plan);
  Hint needs = hints::make_warn_hint(
      "NEEDS_BUILD",
      fmt::format("no prebuilt binary for this platform; {}@{} declares a build recipe to run from source", name,
                  version));
  out.push_back(steps.empty() ? hints::add_hint_action(
                                    std::move(needs),
                                    "run the steps in `recipe` from the unpacked source, then vouch the artifact")
                              : hints::add_hint_action(std::move(needs), fmt::format("in the unpacked source, run: {}",
                                                                                     join_steps(steps))));
  const Json* vouched = json::find(plan, "vouched");
  if (vouched != nullptr && !vouched->is_null()) {
    const std::string builder = json::string_field(*vouched, "builder").value_or("someone");
    std::string sha = json::string_field(*vouched, "sha256").value_or("");
    // Cut by characters, not bytes, so the text stays valid UTF-8.
    std::size_t cut = 0;
    // Each round takes one lead byte plus the continuation bytes after it, those of the form
    // 10xxxxxx, so at most 12 characters stay. For the two bytes C3 A9, `cut` goes from 0 to 1,
    // then to 2, and counts as one character. A plain hex hash is simply cut to 12 bytes.
    for (int count = 0; cut < sha.size() && count < 12; ++count) {
      ++cut;
      while (cut < sha.size() && (static_cast<unsigned char>(sha[cut]) & 0xC0) == 0x80) ++cut;
    }
    sha.resize(cut);
    const Json* single = json::find(*vouched, "single_vouch");
    // Only a literal true selects the single-vouch wording; a missing or non-boolean value gives
    // the neutral one.
    const bool single_vouch = single != nullptr && single->is_boolean() && single->get<bool>();
    out.push_back(hints::make_info_hint(
        "BUILD_PROVENANCE",
        single_vouch
            ? fmt::format(
                  "a single-vouch build exists (by {}, sha {}): promoted on one build, no cross-builder consensus",
                  builder, sha)
            : fmt::format("a vouched build exists (by {}, sha {})", builder, sha)));
  }
  return out;
}

// Looks in two places. For an output of `dist/tool` it tries `src/dist/tool` first, then the same
// path inside the only folder in `src`, which suits archives that wrap everything in one top
// folder. An absolute path or one with a `..` part is not looked up and ends in the same error as
// an output that was not found.
Result<std::filesystem::path> check_build_output(const std::filesystem::path& src, std::string_view output) {
  const std::filesystem::path declared{std::string(output)};
  bool stays_inside = !declared.is_absolute();
  for (const auto& part : declared)
    if (part == "..") stays_inside = false;
  if (stays_inside) {
    if (const std::filesystem::path direct = src / declared; path_exists(direct)) return direct;
    std::vector<std::filesystem::path> folders;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(src, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      // Only folders are collected, so loose files beside a single top folder do not prevent the
      // second lookup.
      if (it->is_directory(type_ec) && !type_ec) folders.push_back(it->path());
    }
    // With two or more folders there is no telling which one is meant, so none is tried.
    if (folders.size() == 1)
      if (const std::filesystem::path nested = folders.front() / declared; path_exists(nested)) return nested;
  }
  return Error(fmt::format("build finished but the declared output '{}' was not found under {}", output,
                           platform::path_text(src)));
}

// Returns 0 for a version that has no build when it is only describing the plan, but an error for
// the same version when `run` is set, as there is nothing to carry out.
Result<int> cmd_pkg_build(const ApiClient& client, std::string_view reference,
                          const std::optional<std::string>& platform, bool run) {
  const PackageSpec spec = split_package_spec(reference);
  const PathSegment encoded_name = ZW_TRY(PathSegment::of_page_ref(spec.name, "GET"));
  std::string version = spec.version;
  SegmentSource version_source = SegmentSource::typed;
  // The manifest turns `latest` into a concrete version, which then serves the plan request, the
  // build folder's name and the messages. If the manifest names none, `latest` itself goes into
  // the request.
  if (version == "latest") {
    const JsonReply manifest = ZW_TRY(client.request("GET", ZW_TRY(request_path("GET", {"/api/packages/", encoded_name, "/manifest"}))));
    if (!is_2xx(manifest.status)) return output::http_failure(manifest.status, manifest.body);
    if (auto named = json::string_field(manifest.body, "version")) {
      version = std::move(*named);
      // Records that the version now comes from a server reply and not from the command line,
      // which the path builder is told below.
      version_source = SegmentSource::reply;
    }
  }
  const RequestPath plan_path = ZW_TRY(request_path("GET", {"/api/packages/", page_segments(spec.name), "/",
                                                            value_segment(version, version_source), "/build-plan"}))
                                    .with_query(build_query_string({{"platform", platform}}));
  const JsonReply reply = ZW_TRY(send_request(client, plan_path));
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
  const Json& plan = reply.body;
  const std::string status = json::string_field(plan, "status").value_or("");

  if (run) {
    // An existing asset ends the run successfully before anything is downloaded or executed.
    if (status == "ready") {
      output::print_ok(
          plan, {build_ready_hint(spec.name, "a prebuilt asset already exists for this platform; nothing to build")});
      return 0;
    }
    if (status != "needs_build") return Error("nothing to build: this version has no build recipe for this platform");
    // Prints its own result on success, so nothing more is printed here.
    ZW_TRY_VOID(build_here(client, plan, spec.name, version));
    return 0;
  }

  // An unknown or missing status adds no hint; the plan is still printed as it came.
  Hints hints;
  if (status == "no_build") {
    hints.push_back(hints::add_hint_action(
        hints::make_warn_hint("NO_BUILD", "no prebuilt asset for this platform and no build recipe is declared"),
        "ask the maintainer to add a build recipe or publish a per-platform release asset"));
  } else if (status == "needs_build") {
    hints = build_provenance_hint(plan, spec.name, version);
    hints.push_back(hints::add_hint_cmd_owned(
        hints::make_hint(HintLevel::info, "BUILD_RUN", "build it here and vouch the artifact"),
        fmt::format("zorv-wiki pkg build {} --run", hints::quote_cmd_value(spec.name))));
  } else if (status == "ready") {
    hints.push_back(build_ready_hint(spec.name, "a prebuilt asset already exists for this platform; no build needed"));
  }
  output::print_ok(plan, std::move(hints));
  return 0;
}

}  // namespace zw::pkg
