/*
 * Defines the grammar of the auth subcommands, turns a parse result into a Token, Login or Logout
 * record, and carries that record out. Control runs from build_auth_command through
 * auth_login_from_matches to run_auth_command. Storing and clearing a token edit the
 * configuration, while showing one and logging in resolve it from the configuration together with
 * the given sources. Login then posts to the wiki for a link, adds a return path, and on request
 * hands the link to zorv-cli through open_in_ide_webview. A missing token or a webview that could
 * not be opened is reported in hints and still ends with status 0.
 */
#include "commands/auth/auth_command.h"

#include <string>
#include <utility>

#include <fmt/core.h>

#include "args/messages.h"
#include "client/api_client.h"
#include "config/config.h"
#include "hints/hints.h"
#include "hints/not_deployed.h"
#include "platform/process.h"
#include "support/json_util.h"
#include "commands/common/query_string.h"
#include "support/safe_name.h"
#include "support/utf8.h"

namespace zw::auth {

using cli::args::Arg;
using cli::args::Command;
using cli::args::Matches;

namespace {

// Shared by the hints for a missing token and for a wiki without browser login; it has to stay in
// step with the `--set` option declared in build_auth_command.
constexpr std::string_view kSetTokenCmd = "zorv-wiki auth token --set <TOKEN>";

Hint info(std::string_view code, std::string message) { return hints::make_info_hint(code, std::move(message)); }
Hint warn(std::string_view code, std::string message) { return hints::make_warn_hint(code, std::move(message)); }

std::string trim_text(std::string_view text) { return std::string(utf8::trim(text)); }

}  // namespace

void build_auth_command(Command& auth) {
  auth.require_subcommand().help_when_bare();

  Command token("token");
  token.about_text("Show or set the API token");
  token.group({.id = "Token", .members = {"set"}});
  token.arg(Arg::option("set", "set", "Set the token (writes to config)").named("SET").secret());
  auth.subcommand(std::move(token));

  Command login("login");
  login.about_text(
      "Mint a single-use magic link that logs a browser in as you. Needs an existing identity (container key or "
      "token); on a fresh machine with none, bootstrap with `zorv-cli login` first (the wiki accepts the platform "
      "session it stores)");
  login.group({.id = "Login", .members = {"next", "page", "open", "tab"}});
  login.arg(Arg::option("next", "next", "Deep-link after login: a same-origin path (/zorv/my-page)").named("NEXT"));
  login.arg(Arg::option("page", "page",
                        "A page (<owner>/<slug>) to return BOTH urls for: what the public sees and what you see "
                        "logged in, for diffing the two without juggling browser profiles")
                .named("PAGE"));
  login.arg(Arg::flag("open", "open",
                      "Mint AND open: drive the logged-in URL into a Kestane webview tab (proxy mode off) in one step "
                      "instead of hand-rolling zorv-cli calls"));
  // The default tab name is repeated in the reader's fallback and in the Login record's own
  // initializer, so a change here has to be made in those two places as well.
  login.arg(Arg::option("tab", "tab", "Webview tab name for --open (reuses a matching tab; default \"Wiki\")")
                .named("TAB")
                .defaults_to("Wiki"));
  auth.subcommand(std::move(login));

  Command logout("logout");
  logout.about_text("Clear the stored token");
  auth.subcommand(std::move(logout));
}

// The names compared here must match the ones build_auth_command registers. A name added there
// without a branch here ends in the unknown-subcommand error.
Result<AuthCommand> auth_login_from_matches(const Matches& auth) {
  const Matches* sub = auth.subcommand();
  if (sub == nullptr) return Error(std::string(cli::args::text::kReaderNoSubcommand));
  std::string_view name = auth.subcommand_name();
  // An absent `--set` stays an empty optional, and that is how run_auth_command tells showing the
  // token from storing one.
  if (name == "token") return AuthCommand{Token{sub->get_text("set")}};
  if (name == "login") {
    Login login;
    login.next = sub->get_text("next");
    login.page = sub->get_text("page");
    login.open = sub->get_flag("open");
    login.tab = sub->get_text("tab").value_or("Wiki");
    return AuthCommand{std::move(login)};
  }
  if (name == "logout") return AuthCommand{Logout{}};
  return Error(fmt::format(fmt::runtime(cli::args::text::kReaderUnknownSubcommand), name));
}

// Lengths count characters, not bytes. Up to 8 characters become as many asterisks, 9 to 23 show
// the first four and an ellipsis, and from 24 on the last four follow too, so at least 16
// characters stay hidden whenever both ends are shown.
std::string mask_token(std::string_view token) {
  const std::size_t count = utf8::char_count(token);
  // Short tokens show nothing of themselves.
  if (count <= 8) return std::string(count, '*');
  std::string out(utf8::take_chars(token, 4));
  out += "\u2026";
  if (count >= 24) {
    // The last four characters: skip count - 4 from the start.
    std::string_view head = utf8::take_chars(token, count - 4);
    // The head's byte length is the offset where the last four characters begin, which keeps a
    // multi-byte character whole. With 30 characters the head holds 26 and the remaining 4 are
    // appended.
    out += token.substr(head.size());
  }
  return out;
}

std::string login_return_path(std::string_view text) {
  std::string_view rest = text;
  if (auto scheme = text.find("://"); scheme != std::string_view::npos) {
    std::string_view after = text.substr(scheme + 3);
    auto slash = after.find('/');
    rest = slash == std::string_view::npos ? std::string_view{} : after.substr(slash + 1);
  }
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  return "/" + std::string(rest);
}

// A result has `out` set on success, even when the program printed nothing, so callers test `out`
// and not the error text. Failing to start and exiting with a failure both leave `out` empty and
// fill `error`.
PlatformCliResult run_platform_cli(const std::vector<std::string>& args, const std::optional<std::string>& path_value) {
  process::Options options;
  options.argv.push_back("zorv-cli");
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.path = path_value;
  // With a null input stream the child sees end of input at once and cannot wait for an answer or
  // consume what was meant for this program.
  options.stdin_stream = process::Stream::null;
  options.stdout_stream = process::Stream::capture;
  options.stderr_stream = process::Stream::capture;
  auto outcome = process::run(options);
  if (!outcome) return {std::nullopt, fmt::format("zorv-cli not runnable: {}", outcome.error().innermost())};
  if (!outcome->success()) {
    // The message repeats the arguments, which for the navigate and open calls include the sign-in
    // link; open_in_ide_webview removes it before the text goes further.
    std::string joined;
    for (std::size_t i = 0; i < args.size(); ++i) joined += (i ? " " : "") + args[i];
    return {std::nullopt,
            fmt::format("zorv-cli {} failed: {}", joined, trim_text(utf8::decode_lossy(outcome->err)))};
  }
  return {utf8::decode_lossy(outcome->out), {}};
}

namespace {

// The sign-in link is a credential: an error text that would carry it names it instead.
std::string without_link(std::string text, const std::string& url) {
  // An empty search text is found at every position, so without this return the loop below would
  // not end.
  if (url.empty()) return text;
  for (std::size_t at = text.find(url); at != std::string::npos; at = text.find(url, at))
    text.replace(at, url.size(), "<logged_in_url>");
  return text;
}

// Declared ahead of its definition so that the public wrapper below is the one way in, and error
// texts from its several return points pass through without_link in one place.
WebviewResult open_webview(const std::string& url, const std::string& tab,
                           const std::optional<std::string>& path_value);

}  // namespace

WebviewResult open_in_ide_webview(const std::string& url, const std::string& tab,
                                  const std::optional<std::string>& path_value) {
  WebviewResult result = open_webview(url, tab, path_value);
  result.error = without_link(std::move(result.error), url);
  return result;
}

namespace {

// Lists the workspace's tabs, navigates the tab if one with this name exists, and otherwise opens
// a new one in a pane taken from the list. The first failing step ends the attempt with its error
// text.
WebviewResult open_webview(const std::string& url, const std::string& tab,
                           const std::optional<std::string>& path_value) {
  PlatformCliResult listed = run_platform_cli({"kestane", "workspace", "tabs"}, path_value);
  if (!listed.out) return {std::nullopt, listed.error};
  auto parsed = json::parse(*listed.out);
  if (!parsed) return {std::nullopt, fmt::format("tabs list unparseable: {}", parsed.error().text())};
  // A reply whose `tabs` member is absent or not an array leaves this list empty, which leads to
  // the no-pane error further down.
  Json tabs = Json::array();
  if (const Json* t = json::find(*parsed, "tabs"); t != nullptr && t->is_array()) tabs = *t;

  for (const Json& t : tabs) {
    if (json::string_field(t, "name") == tab) {
      PlatformCliResult nav = run_platform_cli({"kestane", "webview", "navigate", "--name", tab, url}, path_value);
      if (!nav.out) return {std::nullopt, nav.error};
      return {std::string("reused"), {}};
    }
  }
  // A new tab needs a panel to live in, so the panel of the first tab not named "Visual Studio
  // Code" is borrowed. A tab without a name qualifies too, since an empty optional differs from
  // that name.
  const Json* chosen = nullptr;
  for (const Json& t : tabs) {
    if (json::string_field(t, "name") != std::optional<std::string>("Visual Studio Code")) {
      chosen = &t;
      break;
    }
  }
  std::optional<std::string> panel = chosen ? json::string_field(*chosen, "panelId") : std::nullopt;
  if (!panel) return {std::nullopt, "no webview pane found to open the tab in"};
  PlatformCliResult opened = run_platform_cli(
      {"kestane", "webview", "open-or-refresh", "--name", tab, "--url", url, "--panel-id", *panel}, path_value);
  if (!opened.out) return {std::nullopt, opened.error};
  (void)run_platform_cli({"kestane", "webview", "set-proxy", "false", "--name", tab}, path_value);
  // The result of switching the proxy off is dropped on purpose: the tab is open by now, so it
  // counts as created whether or not that last call worked.
  return {std::string("created"), {}};
}

}  // namespace

Result<int> run_auth_command(const AuthCommand& command, const commands::Context& context) {
  const ApiClient& client = context.client;
  output::Printer printer = output::process_printer();
  return run_auth_command(command, client, CredentialSources{}, printer);
}

Result<int> run_auth_command(const AuthCommand& command, const ApiClient& client, const CredentialSources& sources,
                             output::Printer& printer) {
  // Resolved before the subcommand is looked at, so a failure to find the configuration path ends
  // all three of them with that error.
  std::filesystem::path path = ZW_TRY(config_path(sources.folders));

  if (const auto* token = std::get_if<Token>(&command)) {
    if (token->set) {
      (void)ZW_TRY(update_config_at(path, [&](Config& c) -> Result<void> {
        c.api_token = *token->set;  // exactly as typed
        return ok();
      }));
      Json data = Json::object();
      data["token_present"] = true;
      data["token_source"] = "config";
      printer.ok(std::move(data), {info("TOKEN_SAVED", "token saved to config")});
      return 0;
    }
    Config config = ZW_TRY(load_config_at(path));
    // The token and the name of its source are derived from the same configuration and sources, so
    // the two reported values describe one lookup. Only the masked form goes into the output.
    auto found = resolve_token(config, sources);
    Json data = Json::object();
    if (!found) {
      data["token_present"] = false;
      data["token_source"] = "none";
      Hint no_token = warn("NO_TOKEN", "no API token found");
      no_token = hints::add_hint_action(std::move(no_token),
                                        "bootstrap with `zorv-cli login` (the stored platform session is picked up "
                                        "automatically), or set one directly");
      no_token = hints::add_hint_cmd(std::move(no_token), "zorv-cli login");
      Hint direct = hints::add_hint_cmd(info("TOKEN_SET_DIRECT", "set a token directly"), kSetTokenCmd);
      printer.ok(std::move(data), {std::move(no_token), std::move(direct)});
      return 0;
    }
    data["token_present"] = true;
    data["token_source"] = token_source(config, sources);
    data["token_masked"] = mask_token(*found);
    printer.ok(std::move(data), {});
    return 0;
  }

  if (std::holds_alternative<Logout>(command)) {
    // Filled in by the callback before it resets the token, so `cleared` tells whether the
    // configuration held one. Logging out with nothing stored still succeeds and reports false.
    bool had = false;
    (void)ZW_TRY(update_config_at(path, [&](Config& c) -> Result<void> {
      had = c.api_token.has_value();
      c.api_token.reset();
      return ok();
    }));
    Json data = Json::object();
    data["cleared"] = had;
    printer.ok(std::move(data),
               {info("TOKEN_CLEARED", "removed the token from config (env/container tokens are unaffected)")});
    return 0;
  }

  const Login& login = std::get<Login>(command);
  std::optional<std::string> return_path;
  // `--page` wins when both options are given; with neither, the link is used as the wiki returned
  // it.
  if (login.page)
    return_path = login_return_path(*login.page);
  else if (login.next)
    return_path = login_return_path(*login.next);

  Config config = ZW_TRY(load_config_at(path));
  // A link can only be minted from an existing identity, so this is settled before a request is
  // sent. Having none is printed as unavailable and not returned as an error.
  if (!resolve_token(config, sources)) {
    Json data = Json::object();
    data["verb"] = "login";
    data["token_present"] = false;
    Hint bootstrap = warn("NO_TOKEN_BOOTSTRAP",
                          "no identity to log a browser in as: `auth login` mints a link FROM an existing token, it "
                          "does not obtain one");
    bootstrap = hints::add_hint_action(
        std::move(bootstrap),
        "bootstrap this machine with the platform CLI: `zorv-cli login` opens a Kestane approval page and stores the "
        "session token, which zorv-wiki then picks up automatically (wiki auth is the platform SSO)");
    bootstrap = hints::add_hint_cmd(std::move(bootstrap), "zorv-cli login");
    Hint direct = hints::add_hint_cmd(info("TOKEN_SET_DIRECT",
                                           "or set a token directly (a Kestane session token or the container key), "
                                           "then verify with `zorv-wiki whoami`"),
                                      kSetTokenCmd);
    printer.envelope("unavailable", std::move(data), {std::move(bootstrap), std::move(direct)}, false);
    return 0;
  }

  JsonReply reply = ZW_TRY(client.post_json("/api/auth/browser-session", Json::object()));
  // A 404 whose body has no `code` member is taken to mean that the wiki lacks this route. A 404
  // that carries a code is an answer from the wiki itself and goes to the general error branch
  // below.
  if (reply.status == 404 && json::find(reply.body, "code") == nullptr) {
    Json data = Json::object();
    data["verb"] = "login";
    Hint missing = hints::not_deployed_hint(
        "browser login needs POST /api/auth/browser-session, which is not live on this registry yet",
        "set the token directly for now", std::string(kSetTokenCmd));
    printer.envelope("unavailable", std::move(data), {std::move(missing)}, false);
    return 0;
  }
  if (!is_2xx(reply.status)) {
    printer.http_error(reply.status, reply.body);
    return 1;
  }
  // A successful status without a text `url` leaves nothing to hand out, so it is printed as a
  // failed reply and ends with status 1.
  std::optional<std::string> url = json::string_field(reply.body, "url");
  if (!url) {
    printer.http_error(reply.status, reply.body);
    return 1;
  }
  // Stands in when the reply's `expires_in` is missing, negative or not an integer: 90 is taken
  // over, while -5 or the text "90" leaves 60.
  std::uint64_t expires_in = 60;
  if (const Json* e = json::find(reply.body, "expires_in");
      e != nullptr && (e->is_number_unsigned() || (e->is_number_integer() && e->get<std::int64_t>() >= 0)))
    expires_in = e->get<std::uint64_t>();

  std::string logged_in = *url;
  // The path is joined with "&", so this relies on the wiki's link already having a query string.
  // It is encoded first so that its own characters cannot end the parameter early.
  if (return_path) logged_in = fmt::format("{}&next={}", *url, query_value(*return_path));

  Json data = Json::object();
  data["logged_in_url"] = logged_in;
  data["expires_in"] = expires_in;
  data["single_use"] = true;
  Hints list;
  list.push_back(hints::add_hint_action(
      warn("FULL_IDENTITY_SESSION",
           "this logs a real browser in as your FULL identity: the cookie carries your Ostrel SSO token (HttpOnly, "
           "host-only to the wiki)"),
      "fine for per-identity use; don't build a keep-everything-logged-in loop on it until Ostrel can mint a "
      "wiki-scoped child session"));
  list.push_back(
      info("SINGLE_USE_LINK", fmt::format("single-use and expires in {}s -- mint a fresh one per navigate", expires_in)));

  if (login.page) {
    std::string_view base = client.base_url();
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    std::string_view page = *login.page;
    while (!page.empty() && page.front() == '/') page.remove_prefix(1);
    // Slashes are trimmed on both sides of the joint, so a base ending in "/" and a page given as
    // "/zorv/my-page" meet with exactly one between them.
    data["public_url"] = fmt::format("{}/{}", base, page);
    list.push_back(hints::add_hint_action(
        info("DUAL_VIEW", "public_url is what a logged-out visitor sees; logged_in_url is the same page as you"),
        "open them in two surfaces and diff -- no second browser profile needed (e.g. private README, org-only "
        "files)"));
  }

  if (login.open) {
    WebviewResult opened;
    // The link comes from the reply: it is handed to another program only in a form that
    // cannot be read as an option or split into several arguments.
    if (is_passable_argument(logged_in))
      opened = open_in_ide_webview(logged_in, login.tab, sources.env("PATH"));
    else
      opened.error = "the logged-in URL from the wiki is not safe to pass to zorv-cli";
    // Either outcome only adds a hint. The link has been minted and is printed below in both
    // cases, so a webview failure does not change the exit status.
    if (opened.word) {
      list.push_back(hints::add_hint_action(
          info("OPENED_IN_WEBVIEW",
               fmt::format("{} tab \"{}\" and navigated it to the logged-in URL", *opened.word, login.tab)),
          "embedded webviews are iframe contexts; if the page still shows Login, the wiki session cookie "
          "(SameSite) does not ride in iframes yet"));
    } else {
      Hint failed = warn("WEBVIEW_OPEN_FAILED", fmt::format("could not drive a webview tab: {}", opened.error));
      failed = hints::add_hint_action(std::move(failed), "open it by hand");
      // The command shows a placeholder where the link belongs, keeping the credential out of the
      // hint. The tab name is escaped because it stands between double quotes.
      failed = hints::add_hint_cmd_owned(
          std::move(failed), fmt::format("zorv-cli kestane webview navigate --name \"{}\" \"<logged_in_url>\"",
                                         hints::escape_in_double_quotes(login.tab)));
      list.push_back(std::move(failed));
    }
  }

  printer.ok(std::move(data), std::move(list));
  return 0;
}

}  // namespace zw::auth
