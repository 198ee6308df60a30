/*
 * Carries out the brand subcommands: run_brand_command picks the handler for the parsed
 * alternative, and a handler's error comes back to the caller. Show, pull, set and confirm start
 * from the owner's brand reply fetched from the registry, while push starts from a brand.json on
 * disk. Push, set and confirm end in push_brand_guide, which checks the document before it posts
 * it; pull goes the other way and writes the guide, its texts and its assets into a folder. The
 * small helpers on top read the reply without trusting its shape, and the two file helpers keep
 * what pull writes inside its folder.
 */
#include "commands/brand/brand_run.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "client/page_ref.h"
#include "commands/brand/brand_guide.h"
#include "commands/brand/brand_push.h"
#include "commands/brand/brand_view.h"
#include "commands/common/owner.h"
#include "core/dot_path.h"
#include "hints/hints.h"
#include "output/output.h"
#include "platform/atomic_write.h"
#include "platform/fd.h"
#include "platform/stdin.h"
#include "platform/temp.h"
#include "platform/terminal.h"
#include "support/error_context.h"
#include "support/json_util.h"
#include "client/request_path.h"
#include "client/url.h"
#include "support/utf8.h"

namespace zw::brand {
namespace {

namespace fs = std::filesystem;

// The reply's text at a pointer when it is a non-empty text.
std::optional<std::string> reply_text(const Json& reply, std::string_view pointer) {
  // A reply that is not an object is treated like one without the key. Empty text counts as absent
  // too, so a caller's value_or fallback also replaces an empty string.
  const Json* v = reply.is_object() ? json::at_pointer(reply, pointer) : nullptr;
  if (v == nullptr || !v->is_string() || v->get_ref<const std::string&>().empty()) return std::nullopt;
  return v->get<std::string>();
}

// The fallback depends on the use: pull passes an empty string because it compares the status, and
// the error messages pass "?" because they print it.
std::string status_text(const Json& reply, std::string_view fallback) {
  return json::string_field(reply, "status").value_or(std::string(fallback));
}

// Returns a pointer into the reply, so the reply must outlive it; set and confirm copy the object
// before they edit it. Null covers both a missing brand and one that is not an object.
const Json* brand_object(const Json& reply) {
  const Json* brand = reply.is_object() ? json::find(reply, "brand") : nullptr;
  return brand != nullptr && brand->is_object() ? brand : nullptr;
}

// Writes a pulled file whole under its name: a temporary file beside it, renamed into place, so a
// half-written file never stands there and a link at the name is replaced, not written through.
// A file being replaced keeps its permission bits; a new one gets 0666 & ~umask.
bool is_fixed_guide_name(std::string_view path) {
  // Only A to Z are folded, by hand, so the result does not depend on the locale. Skill.MD matches
  // SKILL.md, while fonts/README.md does not, because the whole path is compared and the lengths
  // differ.
  auto same = [&](std::string_view name) {
    if (path.size() != name.size()) return false;
    for (std::size_t i = 0; i < path.size(); ++i) {
      char a = path[i], b = name[i];
      if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
      if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
      if (a != b) return false;
    }
    return true;
  };
  return same("brand.json") || same("SKILL.md") || same("README.md");
}

// With a umask of 022 a new file gets 0666 & ~022 = 0644, while an existing 0600 file stays 0600.
// The parent folder must already exist, since the temporary file is made beside the target; for
// assets prepare_parents sees to that.
Result<void> write_pulled_file(const fs::path& target, std::string_view bytes) {
  unsigned mode = 0666 & ~platform::current_umask();
  struct stat st {};
  // lstat looks at the name itself, not at what a link points to. A link therefore counts as a new
  // file and gets the default mode rather than its target's.
  if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 0777;
  platform::TempFile temp = ZW_TRY(platform::TempFile::create_beside(target, "brand-pull"));
  ZW_TRY_VOID(temp.write(bytes));
  ZW_TRY_VOID(temp.set_mode(mode));
  return temp.commit_to_unsynced(target);
}

// Makes the folders of an asset's path below the pull folder. False (the asset is skipped) when a
// folder on the way is a link or not a folder: nothing is written outside the pull folder.
Result<bool> prepare_parents(const fs::path& folder, std::string_view path) {
  // Walks the path one slash at a time and never treats the last segment as a folder. For
  // fonts/a/x.woff2 it checks or makes fonts, then fonts/a, and returns true when no slash is
  // left; logo.svg returns true at once. The path must have passed is_safe_guide_path, because a
  // ".." segment would be followed here.
  fs::path at = folder;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) return true;
    at /= std::string(path.substr(start, slash - start));
    struct stat st {};
    if (::lstat(at.c_str(), &st) == 0) {
      // As lstat does not follow links, a link to a folder is not S_ISDIR and is refused like a
      // plain file.
      if (!S_ISDIR(st.st_mode)) return false;
    } else if (errno == ENOENT) {
      ZW_TRY_VOID(platform::create_folders(at));
    } else {
      // Anything but a missing entry, such as a denied lookup, ends the pull as an error instead
      // of skipping one asset.
      return Error::from_errno(errno, at.string());
    }
    start = slash + 1;
  }
}

// The lines are built while the reply is still whole; the reply then goes along with them to the
// output layer.
Result<void> run_show(const Show& show, const ApiClient& client) {
  const std::string owner = ZW_TRY(resolve_brand_owner(show.owner, client));
  Json reply = ZW_TRY(fetch_owner_brand(client, owner));
  const std::vector<std::string> lines = print_brand_guide(reply);  // before the reply is moved away
  output::print_ok_lines(lines, std::move(reply));
  return {};
}

Result<void> run_pull(const Pull& pull, const ApiClient& client) {
  const std::string owner = ZW_TRY(resolve_brand_owner(pull.owner, client));
  const Json reply = ZW_TRY(fetch_owner_brand(client, owner, /*keep_numbers=*/true));
  const std::string status = status_text(reply, "");
  // These two statuses end the pull before a folder is made. With another status the pull goes on
  // even when the reply holds no brand object: brand.json and the assets are then left out, but
  // the two text files are still tried.
  if (status == "missing" || status == "private") {
    Json data = Json::object();
    data["owner"] = owner;
    data["status"] = status;
    Hint hint = hints::make_error_hint(status == "private" ? "BRAND_GUIDE_PRIVATE" : "BRAND_GUIDE_MISSING",
                                       fmt::format("nothing to pull: {}'s guide is {}", owner, status));
    hint = hints::add_hint_action(std::move(hint), reply_text(reply, "/editable_by/text").value_or("check the handle"));
    return output::failure(std::move(data), {std::move(hint)});
  }

  const std::string folder_text = pull.out ? *pull.out : owner + "-brand";
  const fs::path folder(folder_text);
  // Built before the folder is created, so an owner that cannot form a page path leaves nothing on
  // disk.
  const PathSegment page = ZW_TRY(PathSegment::of_page_ref(owner + "/brand", "GET"));
  ZW_TRY_VOID(platform::create_folders(folder));

  Json files = Json::array();
  const Json* brand = brand_object(reply);
  if (brand != nullptr) {
    ZW_TRY_VOID(write_pulled_file(folder / "brand.json", json::pretty_user_file(*brand) + "\n"));
    files.push_back("brand.json");
  }
  // Both texts are optional: a failed request or a status other than 200 just leaves the file out
  // of the list.
  for (const char* name : {"SKILL.md", "README.md"}) {
    const RequestPath file = ZW_TRY(request_path("GET", {"/api/pages/", page, "/files/", value_segment(name)}));
    const Result<JsonReply> got = send_request(client, file);
    if (!got || got->status != 200) continue;
    const Json& body = got->body;
    std::string content;
    // The reply body comes parsed, so the file's text has to be recovered from it: a JSON string
    // is the text itself, an object may carry it under raw, and anything else is written out again
    // as formatted JSON.
    if (body.is_string())
      content = body.get<std::string>();
    else if (auto raw = json::string_field(body, "raw"))
      content = std::move(*raw);
    else
      content = json::pretty(body);
    ZW_TRY_VOID(write_pulled_file(folder / name, content));
    files.push_back(name);
  }
  if (brand != nullptr) {
    for (const std::string& path : referenced_files(*brand)) {
      // An asset under a fixed name would overwrite the guide or its texts just written.
      // Compared without ASCII case: on a file system that ignores case BRAND.JSON is brand.json.
      if (!is_safe_guide_path(path) || is_fixed_guide_name(path)) continue;
      // Unlike the two texts above, a transport failure here ends the pull with an error, and the
      // files written so far stay. A reply outside 2xx only skips that asset.
      const BytesReply got =
          ZW_TRY(client.get_bytes(ZW_TRY(request_path("GET", {"/api/pages/", page, "/files/", file_segments(path)}))));
      if (!is_2xx(got.status)) continue;
      // Must come before the write, which needs the parent folder and would otherwise pass through
      // a linked one.
      if (!ZW_TRY(prepare_parents(folder, path))) continue;
      ZW_TRY_VOID(write_pulled_file(folder / fs::path(path), got.body));
      files.push_back(path);
    }
  }

  Json data = Json::object();
  data["owner"] = owner;
  data["dir"] = folder_text;
  // Taken before the array is moved into the result, since the hint below still needs the number.
  const std::size_t count = files.size();
  data["files"] = std::move(files);
  data["status"] = status;
  Hint pulled = hints::make_info_hint("BRAND_PULLED", fmt::format("{} file(s) written to {}", count, folder_text));
  pulled.cmd = "zorv-wiki brand push " + hints::quote_cmd_value(folder_text);
  output::print_ok(std::move(data), {std::move(pulled)});
  return {};
}

// The target page comes from the document's own owner field, not from an argument or the folder
// name. The folder is handed on, so the referenced files and the texts beside brand.json are sent
// as well.
Result<void> run_push(const Push& push, const ApiClient& client) {
  const fs::path folder(push.dir ? *push.dir : std::string("."));
  const fs::path file = folder / "brand.json";
  const std::string text = ZW_TRY(wrap_reading_text_file(platform::read_utf8_file(file), file));
  const Json document = ZW_TRY(wrap_parsing(json::parse_user_file(text), file));
  const std::optional<std::string> owner = json::string_field(document, "owner");
  // A missing owner and one that is not text both end here, before a request is made.
  if (!owner) return Error("brand.json has no `owner`; it must equal the page owner");
  return push_brand_guide(client, *owner, document, folder, push.message);
}

// Edits a copy of the registry's guide in memory and pushes it without a folder, so brand.json is
// the only file in the commit.
Result<void> run_set(const Set& set, const ApiClient& client) {
  const Json reply = ZW_TRY(fetch_owner_brand(client, set.owner, /*keep_numbers=*/true));
  const Json* brand = brand_object(reply);
  if (brand == nullptr)
    return Error(fmt::format("{} has no brand.json to edit (status {}); create the guide first", set.owner,
                             status_text(reply, "?")));
  Json document = *brand;
  std::vector<std::string> paths;
  for (const std::string& edit : set.edits) {
    // The first "=" splits the edit, so a value may contain more of them: "name = A=B" gives the
    // path "name" and the value "A=B". Edits apply in order, and a bad one returns before anything
    // is sent, even if earlier ones were applied to the copy.
    const std::size_t eq = edit.find('=');
    if (eq == std::string::npos) return Error(fmt::format("edit '{}' is not <dot.path>=<value>", edit));
    const std::string_view path = utf8::trim(std::string_view(edit).substr(0, eq));
    const std::string_view value = utf8::trim(std::string_view(edit).substr(eq + 1));
    ZW_TRY_VOID(set_json_dot_path(document, path, value));
    paths.emplace_back(path);
  }
  // Checked after the edits, so an edit that itself sets status to confirmed is turned back to
  // starter too. Only the confirm command leaves a guide confirmed.
  if (json::string_field(document, "status") == std::optional<std::string>("confirmed")) {
    document["status"] = "starter";
    document.erase("confirmed_by");
    document.erase("confirmed_at");
    Hint warn = hints::make_warn_hint(
        "BRAND_RECONFIRM_NEEDED",
        "the guide was confirmed; an edit returns it to starter until a human confirms it again");
    warn.cmd = "zorv-wiki brand confirm " + hints::quote_cmd_value(set.owner);
    // Printed before the push, so the warning appears even when the push is then refused.
    output::process_printer().line(hints::render_hint(warn), true);
  }
  // Edits to name and colors.primary give the commit message "brand: set name, colors.primary".
  std::string message = "brand: set ";
  for (std::size_t i = 0; i < paths.size(); ++i) message += (i > 0 ? ", " : "") + paths[i];
  return push_brand_guide(client, set.owner, document, std::nullopt, message);
}

Result<void> run_confirm(const Confirm& confirm, const ApiClient& client) {
  const std::string owner = ZW_TRY(resolve_brand_owner(confirm.owner, client));
  // Comes before the guide is fetched: without a terminal nobody could type the handle asked for
  // below, so the run stops with a hint to pass on to a human.
  if (!platform::stdin_is_terminal()) {
    Json data = Json::object();
    data["owner"] = owner;
    data["verb"] = "confirm";
    Hint hint = hints::make_error_hint(
        "HUMAN_CONFIRM_REQUIRED",
        "confirming a brand guide is a human approval of how this owner looks, so it cannot run without a human at "
        "the terminal (there is no --yes)");
    hint = hints::add_hint_action(std::move(hint),
                                  "ask the human to run it themselves in their own terminal, or to confirm it in Luma "
                                  "Forge's Brand step");
    hint.cmd = "zorv-wiki brand confirm " + hints::quote_cmd_value(owner);
    return output::failure(std::move(data), {std::move(hint)});
  }
  const Json reply = ZW_TRY(fetch_owner_brand(client, owner));
  const Json* can_edit = reply.is_object() ? json::find(reply, "can_edit") : nullptr;
  // Only a literal true lets the run go on; a missing or mistyped can_edit counts as no.
  if (can_edit == nullptr || !can_edit->is_boolean() || !can_edit->get<bool>()) {
    Json data = Json::object();
    data["owner"] = owner;
    data["can_edit"] = false;
    return output::failure(
        std::move(data),
        {hints::make_error_hint("BRAND_NOT_EDITABLE",
                                reply_text(reply, "/editable_by/text").value_or("you cannot edit this guide"))});
  }
  const Json* brand = brand_object(reply);
  if (brand == nullptr)
    return Error(fmt::format("{} has no brand.json to confirm (status {})", owner, status_text(reply, "?")));
  Json document = *brand;
  // Looked up before the question, because the prompt names this user and confirmed_by records the
  // same name.
  const std::optional<std::string> me = signed_in_username(client);
  if (!me) return Error("the registry did not name you, so confirmed_by cannot be filled");

  // What is being approved, and the question, go to standard error. They are meant for the person
  // at the terminal in either mode, so a terminal gets them without controls: text from the guide
  // must not be able to repaint what that person approves.
  std::string shown;
  for (const std::string& line : print_brand_guide(reply)) shown += line + "\n";
  shown += fmt::format("\nConfirming records YOU ({}) as the human who approved this guide.\n", *me);
  shown += fmt::format("Type the owner handle ({}) to confirm: ", owner);
  output::Sink& err = output::stderr_sink();
  err.write(err.is_terminal() ? output::strip_terminal_controls(shown) : shown);
  err.flush();

  const std::string answer = ZW_TRY(platform::read_line_stdin());
  // Spaces around the answer are dropped, but the rest must match exactly, so Acme does not
  // confirm acme. An empty answer aborts as well.
  if (utf8::trim(answer) != owner) {
    Json data = Json::object();
    data["owner"] = owner;
    data["confirmed"] = false;
    return output::failure(
        std::move(data), {hints::make_warn_hint("BRAND_CONFIRM_ABORTED", "the handle did not match; nothing was pushed")});
  }
  // The three fields change together, and run_set undoes them together: it resets the status and
  // erases the other two. The push still runs its check, so a guide with error findings is refused
  // even after the handle was typed.
  document["status"] = "confirmed";
  document["confirmed_by"] = *me;
  document["confirmed_at"] = format_utc_timestamp();
  return push_brand_guide(client, owner, document, std::nullopt, std::string("brand: confirmed"));
}

}  // namespace

Result<int> run_brand_command(BrandCommand& command, const commands::Context& context) {
  const ApiClient& client = context.client;
  ZW_TRY_VOID(std::visit(
      [&](auto& c) -> Result<void> {
        using T = std::decay_t<decltype(c)>;
        // The last branch takes whatever is not named before it, so a new alternative in
        // BrandCommand needs its own branch above, or it would be handed to run_confirm.
        if constexpr (std::is_same_v<T, Show>) return run_show(c, client);
        else if constexpr (std::is_same_v<T, Pull>) return run_pull(c, client);
        else if constexpr (std::is_same_v<T, Push>) return run_push(c, client);
        else if constexpr (std::is_same_v<T, Set>) return run_set(c, client);
        else return run_confirm(c, client);
      },
      command));
  // Reached only when the handler returned without an error; ZW_TRY_VOID has passed errors on by
  // then.
  return 0;
}

}  // namespace zw::brand
