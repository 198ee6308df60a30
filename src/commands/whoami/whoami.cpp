/*
 * Builds one merged account record and explains it with hints. The account reply is the base and
 * must succeed; organisations and notification preferences are fetched after it and written into
 * the same object, and a failure of either leaves its member as it was. The facts are then read
 * from the merged object, the hints are made from those facts, and the object goes to the printer
 * last.
 */
#include "commands/whoami/whoami.h"

#include "hints/advisories.h"
#include "support/json_util.h"

namespace zw::commands {

namespace {


// The first of `keys` present in `object`; a present member that is not text gives nothing
// (the later keys are not tried).
std::optional<std::optional<std::string>> first_present_text(const Json& object,
                                                             std::initializer_list<const char*> keys) {
  // The outer optional tells whether a key was found, the inner one whether it held text. With
  // {"username": 5, "name": "x"} the loop stops at username and returns a filled outer optional
  // with an empty inner one.
  for (const char* key : keys) {
    const Json* v = json::find(object, key);
    if (v == nullptr) continue;
    if (v->is_string()) return std::optional<std::string>(v->get<std::string>());
    return std::optional<std::string>();
  }
  return std::nullopt;
}

// Sets `key`: an existing member is replaced where it stands, a new one goes to the end.
void set_member(Json& object, const char* key, Json value) { object[key] = std::move(value); }

}  // namespace

WhoamiFacts read_whoami_facts(const Json& result) {
  WhoamiFacts facts;
  const Json* user = json::find(result, "user");
  if (user != nullptr && !user->is_object()) user = nullptr;  // a member of another type counts as absent
  std::optional<std::optional<std::string>> name;
  if (user != nullptr) name = first_present_text(*user, {"username", "name", "handle"});
  // Only an empty outer optional falls back to the top level: a user object whose username is a
  // number leaves the name unset, even when the top level has one.
  if (!name) name = first_present_text(result, {"username", "name"});
  if (name) facts.user_name = *name;

  // Unlike the name, the email fields come from one object only: when there is a user object, a
  // top-level email is not looked at.
  const Json& account = user != nullptr ? *user : result;
  if (const Json* email = json::find(account, "email"); email != nullptr && email->is_string()) {
    std::string text = email->get<std::string>();
    if (!text.empty()) facts.email = std::move(text);
  }
  // Here a value of the wrong type does not end the search: {"isEmailPublic": "yes",
  // "emailPublic": true} gives true.
  for (const char* key : {"isEmailPublic", "is_email_public", "emailPublic"}) {
    const Json* v = json::find(account, key);
    if (v != nullptr && v->is_boolean()) {
      facts.email_public = v->get<bool>();
      break;
    }
  }
  for (const char* key : {"commitEmail", "commit_email"}) {
    const Json* v = json::find(account, key);
    if (v != nullptr && v->is_string()) {
      facts.commit_email = v->get<std::string>();
      break;
    }
  }
  return facts;
}

Result<int> run_whoami(const ApiClient& client, output::Printer& printer) {
  JsonReply me = ZW_TRY(client.request("GET", "/auth/me"));
  if (!is_2xx(me.status)) {
    printer.http_error(me.status, me.body);
    return 1;
  }
  // A null body becomes an empty object, so the members below can still be added to it.
  Json result = me.body.is_null() ? Json::object() : std::move(me.body);

  // Only an object can take the two enrichments; anything else is shown as the wiki sent it.
  if (result.is_object()) {
    if (auto orgs = client.get_ok("/api/me/orgs"); orgs) {
      if (const Json* list = json::find(*orgs, "orgs")) set_member(result, "orgs", *list);
    }
    if (auto prefs = client.request("GET", "/api/me/notify-prefs"); prefs && is_2xx(prefs->status)) {
      const Json* inner = json::find(prefs->body, "prefs");
      // A reply without a "prefs" wrapper is stored whole.
      set_member(result, "notifications", inner != nullptr ? *inner : prefs->body);
    }
  }

  const WhoamiFacts facts = read_whoami_facts(result);
  // This points into result, so the hints have to be built before result is moved into the
  // printer.
  const Json* orgs = json::find(result, "orgs");
  const Json no_orgs = Json::array();
  Hints hints;
  hints.push_back(
      hints::make_whoami_hint(facts.user_name ? std::optional<std::string_view>(*facts.user_name) : std::nullopt,
                              orgs != nullptr ? *orgs : no_orgs));
  if (facts.email) {
    hints.push_back(hints::make_email_hint(
        facts.user_name ? std::optional<std::string_view>(*facts.user_name) : std::nullopt, facts.email_public,
        facts.commit_email ? std::optional<std::string_view>(*facts.commit_email) : std::nullopt));
  }
  printer.ok(std::move(result), std::move(hints));
  return 0;
}

Result<int> run_whoami_command(const cli::Whoami&, const commands::Context& context) {
  const ApiClient& client = context.client;
  output::Printer printer = output::process_printer();
  return run_whoami(client, printer);
}

}  // namespace zw::commands
