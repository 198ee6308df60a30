/*
 * Declares the options of a publish verb on its command and later copies the parsed matches into a
 * plain record. The grammar function has to run before parsing, since the reader looks up the ids
 * it declared. Those ids are bare strings that also appear in the group list, so renaming one
 * means changing the declaration, the list and the reader together. Text options arrive as
 * optional strings and flags as booleans, while the two wait limits are whole numbers whose read
 * can fail and end the call with an error.
 */
#include "commands/pkg/publish_args.h"

#include "args/value_enums.h"

namespace zw::pkg {

using cli::args::Arg;
using cli::args::Command;
using cli::args::Group;
using cli::args::Matches;

void publish_args_grammar(Command& verb) {
  verb.arg(Arg::option("version", "version", "Override the manifest version for this publish").named("VERSION"));
  verb.arg(Arg::option("org", "org", "Publish under an org (owner)").named("ORG"));
  // The conflict is declared on this option alone and names `org` by its id.
  verb.arg(Arg::option("owner", "owner",
                       "Publish a new version of someone else's EXISTING page you hold a write grant on, by its "
                       "owner's handle (the owner grants it: page share <owner>/<slug> --user <you> --role write). The "
                       "page keeps its owner, org and author")
               .named("HANDLE")
               .conflicts({"org"}));
  verb.arg(Arg::option("tag", "tag",
                       "Apply a dist-tag (e.g. beta). `insiders` is identity-gated by the server: only org members, "
                       "the page author, and users granted on the page (page share) can see or resolve builds it "
                       "points at")
               .named("TAG"));
  verb.arg(Arg::flag("skip_lint", "skip-lint", "Downgrade lint errors to warnings (server still enforces hard rules)"));
  verb.arg(Arg::flag("allow_fork", "allow-fork",
                     "Allow creating a separate package under your namespace on a slug collision"));
  // The value may be left out, so there are three cases to keep apart: option absent, given bare,
  // and given with a substring. Test the record's member for presence, not for emptiness.
  verb.arg(Arg::option("allow_secret", "allow-secret",
                       "False positive in the server's secret scan: a substring of the flagged line (or put "
                       "`zorv-wiki-publish: allow-secret` on that line in the file)")
               .named("SUBSTRING")
               .optional_value(""));
  verb.arg(Arg::flag("private", "private", "Set the page private on first publish"));
  verb.arg(Arg::flag("public", "public", "Set the page public on first publish"));
  verb.arg(Arg::flag("yes", "yes", "Non-interactive (accepted; this build never prompts)").short_flag('y'));
  verb.arg(Arg::flag("include_media", "include-media",
                     "Ship page-asset media (hero, screenshots/, videos) in the tarball. Off by default -- those are "
                     "page assets, not install payload. Use for the rare package that needs a media file at runtime"));
  verb.arg(Arg::flag("wait", "wait",
                     "After the publish, wait for the model build it queues and report it, with the exit codes of "
                     "`model wait` (0 passed, 1 failed, 3 timed out; no build within --appear is 0)"));
  // The default makes a value available when the option is not typed, which is what lets the
  // reader demand one whether or not --wait was given.
  verb.arg(Arg::option("timeout", "timeout", "With --wait: seconds to wait for the build to end")
               .named("TIMEOUT")
               .whole()
               .defaults_to(cli::numeric_default_text(cli::NumericDefault::pkg_publish_timeout))
               .needs({"wait"}));
  verb.arg(Arg::option("appear", "appear",
                       "With --wait: seconds to wait for a build to appear (the build is queued after the release "
                       "lands)")
               .named("APPEAR")
               .whole()
               .defaults_to(cli::numeric_default_text(cli::NumericDefault::pkg_publish_appear))
               .needs({"wait"}));
  verb.group(Group{.id = "PublishArgs",
                   .members = {"version", "org", "owner", "tag", "skip_lint", "allow_fork", "allow_secret", "private",
                               "public", "yes", "include_media", "wait", "timeout", "appear"}});
}

Result<PublishArgs> read_publish_args(const Matches& verb) {
  PublishArgs a;
  a.version = verb.get_text("version");
  a.org = verb.get_text("org");
  a.owner = verb.get_text("owner");
  a.tag = verb.get_text("tag");
  a.skip_lint = verb.get_flag("skip_lint");
  a.allow_fork = verb.get_flag("allow_fork");
  a.allow_secret = verb.get_text("allow_secret");
  // The record's members end in an underscore because `private` and `public` are C++ keywords; the
  // ids have no underscore.
  a.private_ = verb.get_flag("private");
  a.public_ = verb.get_flag("public");
  a.yes = verb.get_flag("yes");
  a.include_media = verb.get_flag("include_media");
  a.wait = verb.get_flag("wait");
  // A value that cannot be read returns its error here and no record. On success the parsed
  // numbers replace the record's own initial 600 and 60, so the defaults a user sees come from the
  // grammar.
  a.timeout = ZW_TRY(verb.required_whole("timeout"));
  a.appear = ZW_TRY(verb.required_whole("appear"));
  return a;
}

}  // namespace zw::pkg
