/*
 * Routes one parsed `pkg` command to the function that carries it out. run_pkg_command visits the
 * command variant with an Arms object, whose overload for the held type unpacks the fields and
 * passes on the shared API client where the verb needs it. Words that match no verb arrive as
 * External and become a refusal that suggests a near name or the verb list. The arms return the
 * called function's result unchanged, so errors and exit values pass through to the caller.
 */
#include "commands/pkg/pkg_run.h"

#include <fmt/core.h>

#include "commands/pkg/automode/permissions.h"
#include "commands/pkg/build/build.h"
#include "commands/pkg/build/pkg_verify.h"
#include "commands/pkg/pkg_hero.h"
#include "commands/pkg/dev/audit.h"
#include "commands/pkg/install/add.h"
#include "commands/pkg/install/ci.h"
#include "commands/pkg/install/install.h"
#include "commands/pkg/install/uninstall.h"
#include "commands/pkg/install/update.h"
#include "commands/pkg/installed_queries.h"
#include "commands/pkg/local/local.h"
#include "commands/pkg/manage/manage.h"
#include "commands/pkg/publish/publish.h"
#include "commands/pkg/registry/registry_reads.h"
#include "commands/pkg/registry/vouches.h"
#include "core/lint/checks.h"
#include "help/help.h"
#include "hints/hints.h"
#include "output/output.h"

namespace zw::pkg {

namespace {

// The visitor for PkgCommand. std::visit needs a callable overload for every alternative of the
// variant, so a new verb without an arm here stops the build instead of failing at run time.
struct Arms {
  // Borrowed, not owned: the client must outlive the visit, which it does because Arms exists only
  // for the duration of that one call.
  const ApiClient& client;
  Result<int> operator()(Install& install) const { return cmd_pkg_install(install.args, client); }
  Result<int> operator()(Add& add) const { return cmd_pkg_add(add.args, client); }
  Result<int> operator()(Uninstall& uninstall) const {
    return cmd_pkg_uninstall(uninstall.refs, uninstall.force, client);
  }
  Result<int> operator()(Permissions& permissions) const {
    return cmd_pkg_permissions(permissions.sweep, client);
  }
  // The parameter is unnamed because nothing in it is passed on; its type alone selects the arm.
  // This verb also runs without the API client.
  Result<int> operator()(List&) const { return cmd_pkg_list(); }
  Result<int> operator()(Why& why) const { return cmd_pkg_why(why.reference); }
  Result<int> operator()(Hero& hero) const { return cmd_pkg_hero(hero.path, hero.check, hero.force); }
  Result<int> operator()(Build& build) const {
    // The client comes first here and in a few other arms but last in most, so follow the called
    // function's signature when adding or copying an arm.
    return cmd_pkg_build(client, build.reference, build.platform, build.run);
  }
  Result<int> operator()(Verify& verify) const { return cmd_pkg_verify(client, verify.reference); }
  Result<int> operator()(Init& init) const {
    return cmd_pkg_init(init.slug, init.type_, init.archetype, init.title, init.kind, init.force);
  }
  Result<int> operator()(Link& link) const { return cmd_pkg_link(link.reference, link.path); }
  Result<int> operator()(Unlink& unlink) const { return cmd_pkg_unlink(unlink.reference); }
  Result<int> operator()(Version& version) const { return cmd_pkg_version(version.kind); }
  Result<int> operator()(Lint& lint) const { return cmd_pkg_lint(lint.fix, client); }
  Result<int> operator()(Pack& pack) const { return cmd_pkg_pack(pack.out, pack.include_media); }
  // The parameter has the same name as the namespace; lookup before `::` ignores variables, so
  // `publish::` still finds the namespace.
  Result<int> operator()(Publish& publish) const { return publish::cmd_pkg_publish(publish.args, client); }
  Result<int> operator()(Search& search) const { return cmd_pkg_search(search, client); }
  Result<int> operator()(Info& info) const { return cmd_pkg_info(info, client); }
  Result<int> operator()(Changelog& changelog) const { return cmd_pkg_changelog(changelog, client); }
  Result<int> operator()(View& view) const { return cmd_pkg_view(view, client); }
  Result<int> operator()(Vouch& vouch) const { return cmd_pkg_vouch(vouch, client); }
  Result<int> operator()(Vouches& vouches) const { return cmd_pkg_vouches(vouches, client); }
  Result<int> operator()(SecretsList& secrets) const { return cmd_pkg_secrets_list(secrets, client); }
  Result<int> operator()(DistTag& dist_tag) const { return cmd_pkg_dist_tag(dist_tag, client); }
  Result<int> operator()(Deprecate& deprecate) const { return cmd_pkg_deprecate(deprecate, client); }
  Result<int> operator()(Notes& notes) const { return cmd_pkg_notes(notes, client); }
  Result<int> operator()(Outdated& outdated) const { return cmd_pkg_outdated(client, outdated.quiet); }
  Result<int> operator()(Audit&) const { return cmd_pkg_audit(client); }
  Result<int> operator()(Update& update) const { return cmd_pkg_update(update.refs, client); }
  Result<int> operator()(Ci&) const { return cmd_pkg_ci(client); }
  Result<int> operator()(Bootstrap& bootstrap) const { return cmd_pkg_bootstrap(bootstrap.slug, client); }
  Result<int> operator()(External& external) const {
    // The refusal is built in full first, then both of its members are moved into the failure
    // output, which gives this arm its result.
    UnknownVerb refusal = unknown_verb_refusal(external.words);
    return output::failure(std::move(refusal.data), {std::move(refusal.hint)});
  }
};

}  // namespace

UnknownVerb unknown_verb_refusal(const std::vector<std::string>& words) {
  // With no words the verb is the empty string, so front() is never called on an empty vector.
  // Only the first word is used; later ones are ignored.
  const std::string verb = words.empty() ? std::string() : words.front();
  Hint hint = hints::make_error_hint("PKG_UNKNOWN_VERB", fmt::format("`pkg {}` is not a pkg verb", verb));
  const std::vector<std::string_view> candidates = help::pkg_verb_names();
  // A close name gives both a question and a runnable help command: if "instal" is matched to
  // "install", the hint's command is `zorv-wiki pkg install --help`. Without a match the hint
  // points to the help of `pkg` itself.
  if (std::optional<std::string> s = closest_name(verb, candidates)) {
    hint.action = fmt::format("did you mean `pkg {}`?", *s);
    hint.cmd = fmt::format("zorv-wiki pkg {} --help", *s);
  } else {
    hint.action = "list the pkg verbs";
    hint.cmd = "zorv-wiki pkg --help";
  }
  Json data = Json::object();
  data["pillar"] = "pkg";
  // The word is reported as it was typed, not as the suggested name.
  data["verb"] = verb;
  return UnknownVerb{std::move(data), std::move(hint)};
}

// The command is taken by value because the arms bind to non-const references; a const variant
// would match none of them.
Result<int> run_pkg_command(PkgCommand command, const commands::Context& context) {
  const ApiClient& client = context.client;
  return std::visit(Arms{client}, command);
}

}  // namespace zw::pkg
