/*
 * Opens a pull request in one of three ways and prints the reply with its hints. run_create
 * settles the body text first, uploads attachments so that their links become part of that text,
 * and then hands over to fork_pr, branch_pr or file_set_pr. Each of these builds its own JSON
 * request, posts it through post_pr and ends in finish. Optional keys are added only when the
 * option was given, which leaves defaults such as the base branch to the server.
 */
#include "client/request_path.h"
#include "commands/pr/pr_create.h"

#include <sys/stat.h>

#include <filesystem>
#include <utility>

#include <fmt/core.h>

#include "client/page_ref.h"
#include "commands/common/input_text.h"
#include "commands/common/body_checks.h"
#include "commands/pr/pr_address.h"
#include "commands/pr/pr_run.h"
#include "commands/pr/pr_views.h"
#include "hints/hints.h"
#include "output/output.h"
#include "support/json_util.h"
#include "support/utf8.h"

namespace zw::pr {

namespace {

Result<JsonReply> post_pr(const ApiClient& client, std::string_view page, const Json& request) {
  return client.request("POST", ZW_TRY(request_path("POST", {"/api/pages/", page_segments(page), "/prs"})), request);
}

// Puts the caller's hints first, then the web address if the reply yields one, then the note about
// the posted body, which is left out when there was no text.
void finish(const Json& reply, Hints hints, const std::optional<std::string>& text) {
  if (auto web = hints::make_web_url_hint(reply)) hints.push_back(std::move(*web));
  if (text) hints.push_back(print_body_posted(*text));
  output::print_ok(reply, std::move(hints));
}

// Reached only with head or to_source set. With --to-source the typed reference is the fork, so
// the receiving page is looked up and the head is built: fork me/docs with --from fix gives
// "me/docs:fix", and without --from just "me/docs".
Result<int> fork_pr(const Create& a, const ApiClient& client, const std::optional<std::string>& text) {
  std::string receiving;
  std::string head;
  if (a.to_source) {
    receiving = ZW_TRY(resolve_fork_source(client, a.reference));
    head = canonical_page_ref(client, a.reference);
    if (a.source_branch) head = fmt::format("{}:{}", head, *a.source_branch);
  } else {
    receiving = a.reference;
    // Dereferenced without a check: run_create comes here without to_source only when head has a
    // value.
    head = *a.head;
  }
  Json request = Json::object();
  request["title"] = a.title;
  request["head"] = head;
  if (a.base_branch) request["base_branch"] = *a.base_branch;
  if (text) request["body"] = *text;
  if (a.draft) request["draft"] = true;
  if (a.allow_secret) request["allow_secret"] = *a.allow_secret;
  const JsonReply reply = ZW_TRY(post_pr(client, receiving, request));
  // Failures are reported against the receiving page, which under --to-source is not the reference
  // the user typed.
  if (!is_2xx(reply.status)) return output::http_failure_for_ref(reply.status, reply.body, receiving);
  Hints hints;
  // A receiving page that came from the wiki is quoted in the suggested command; a typed one is not.
  if (auto fork = make_fork_pr_hint(json::find(reply.body, "pr"), receiving, a.to_source))
    hints.push_back(std::move(*fork));
  finish(reply.body, std::move(hints), text);
  return 0;
}

Result<int> branch_pr(const Create& a, const ApiClient& client, const std::optional<std::string>& text) {
  Json request = Json::object();
  request["title"] = a.title;
  // Relies on run_create having seen that source_branch is set.
  request["source_branch"] = *a.source_branch;
  if (a.allow_secret) request["allow_secret"] = *a.allow_secret;
  if (a.base_branch) request["base_branch"] = *a.base_branch;
  if (text) request["body"] = *text;
  if (a.draft) request["draft"] = true;
  // The inner ZW_TRY passes on a request that got no reply, the outer one a reply that checked
  // turns down.
  const JsonReply reply = ZW_TRY(checked(ZW_TRY(post_pr(client, a.reference, request))));
  Hints hints;
  hints.push_back(hints::make_info_hint(
      "BRANCH_PR", fmt::format("branch PR from '{}'; merging lands a 2-parent merge commit on the base and (by "
                               "default) deletes the branch. The live page changes only at merge",
                               *a.source_branch)));
  finish(reply.body, std::move(hints), text);
  return 0;
}

// Reads the whole set before posting, so the first unusable file ends the command with no pull
// request opened.
Result<int> file_set_pr(const Create& a, const ApiClient& client, const std::optional<std::string>& text) {
  Json files = Json::array();
  for (const std::string& path : a.files) {
    // Links are followed; a folder, a FIFO or a device is no file of the set (its name becomes
    // the file's path in the PR), and says what it is.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Error::format("file not found: {}", path);
    if (!S_ISREG(st.st_mode))
      return Error::format("{} is {}, not a file; PRs carry text file contents", path,
                           platform::non_file_word(st.st_mode));
    Result<std::string> content = platform::read_named_file(path, kPrFileCap);
    if (!content) return Error(content.error().text());
    // The content travels as a JSON string, which has to be valid UTF-8.
    if (!utf8::is_valid(*content)) return Error::format("{} is not UTF-8 text; PRs carry text file contents", path);
    files.push_back(Json{{"path", file_set_path(path)}, {"content", std::move(*content)}});
  }
  Json request = Json::object();
  request["title"] = a.title;
  request["files"] = std::move(files);
  if (a.allow_secret) request["allow_secret"] = *a.allow_secret;
  if (text) request["body"] = *text;
  if (a.draft) request["draft"] = true;
  const JsonReply reply = ZW_TRY(checked(ZW_TRY(post_pr(client, a.reference, request))));
  finish(reply.body, {}, text);
  return 0;
}

}  // namespace

// For example, "././docs\notes.md" loses both prefixes and becomes "docs/notes.md".
std::string file_set_path(std::string_view typed) {
  while (typed.starts_with("./")) typed.remove_prefix(2);
  std::string out(typed);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

Result<int> run_create(const Create& a, const ApiClient& client) {
  std::optional<std::string> text = ZW_TRY(read_pr_body(a.body, a.body_file));
  const bool fork_mode = a.head.has_value() || a.to_source;
  // Has to stay ahead of the lookups and uploads below, because the message promises that nothing
  // was sent.
  if (a.base_branch && !a.source_branch && !fork_mode)
    return Error(
        "--base goes with --from, --head or --to-source; a file-set PR always targets the default branch. Nothing "
        "was sent.");
  if (!a.images.empty() || !a.attach_files.empty()) {
    // Attachments belong to the page that receives the pull request, so under --to-source the
    // fork's source is looked up here too.
    const std::string page = a.to_source ? ZW_TRY(resolve_fork_source(client, a.reference)) : a.reference;
    text = ZW_TRY(upload_pr_attachments(client, text.value_or(""), ZW_TRY(PathSegment::of_page_ref(page, "POST")), a.images,
                                        a.attach_files, a.allow_secret, a.public_ok));
  }
  // Fork mode is tested before source_branch, since --to-source --from sets both and is still a
  // fork pull request.
  if (fork_mode) return fork_pr(a, client, text);
  if (a.source_branch) return branch_pr(a, client, text);
  return file_set_pr(a, client, text);
}

}  // namespace zw::pr
