// Data codes about share links, access grants and page secrets.
#include <fmt/core.h>

#include "hints/data_code_families.h"
#include "hints/hints.h"

namespace zw::hints::detail {

namespace {

using Arm = std::optional<Hint>;

// If the reply names no path, the message reads "that path is not a folder in the page's latest
// version".
Arm share_path_not_found(std::string_view code, const Json* data, std::uint16_t) {
  return row_hint(kError, code,
                  fmt::format("{} is not a folder in the page's latest version", field_or(data, "path", "that path")),
                  "pass a folder that exists at HEAD, like boards/build");
}

// The handle is used in two forms: as it came in the message, and escaped in the command, where it
// becomes the note of a share link. Keep them apart, since the escaped form would show stray
// characters to the reader and the plain one could end the quoted note early.
Arm grantee_unknown(std::string_view code, const Json* data, std::uint16_t) {
  auto handle = field(data, "handle");
  std::string shown = handle.value_or("<handle>");
  // The handle sits inside the template's double quotes, so it is escaped for them.
  std::string note = handle ? escape_in_double_quotes(*handle) : std::string("<handle>");
  // The page is named when both owner and slug are present. Unlike owner_slug in the repository
  // codes, there is no half-filled form: if either is missing, the whole page placeholder is used.
  std::string page = field(data, "owner") && field(data, "slug") ? cmd_owner_slug(data) : std::string(kPagePlaceholder);
  // The command offers a share link in place of the grant, limited to one browser because it is
  // meant for one person.
  return row_hint(kError, code, fmt::format("no wiki account for @{}", shown),
                  "a grant needs an account the person has signed in to the wiki with. With no Zorv account (a "
                  "customer, an applicant), send a share link instead: it opens the page read-only in their browser, "
                  "no account needed, and every view is logged",
                  fmt::format("zorv-wiki share create {} --note \"{}\" --browsers 1", page, note));
}

// A path in the data means a folder grant was looked up, and its absence means a grant on the
// whole page. The two messages keep that apart, because someone without a grant on the page may
// still hold one on a folder, which is why the action mentions folder grants.
Arm grant_not_found(std::string_view code, const Json* data, std::uint16_t) {
  std::string handle = field_or(data, "handle", "<handle>");
  auto path = field(data, "path");
  return row_hint(kError, code,
                  path ? fmt::format("@{} holds no grant on the folder {} of this page", handle, *path)
                       : fmt::format("@{} holds no grant on this page", handle),
                  "list current grants, folder grants included, with `zorv-wiki page shares <ref>`");
}

// Kept separate from share_path_not_found because a grant also reaches subfolders, and because a
// path to an existing file ends here too, which would be puzzling if the message did not say so.
Arm grant_path_not_found(std::string_view code, const Json* data, std::uint16_t) {
  return row_hint(kError, code,
                  fmt::format("{} is not a folder in the page's latest version (a file path lands here too)",
                              field_or(data, "path", "that path")),
                  "pass a folder that exists at HEAD, like boards/build; a grant covers a whole folder and its "
                  "subfolders");
}

// An empty name is treated like a missing one, so the message does not print a bare pair of
// quotes. The test for presence has to come before the test for emptiness, as reading an absent
// optional is undefined.
Arm secret_not_found(std::string_view code, const Json* data, std::uint16_t) {
  auto name = field(data, "name");
  return row_hint(kError, code,
                  name && !name->empty() ? fmt::format("no secret named '{}' on this page", *name)
                                         : std::string("no secret by that name on this page"),
                  "list the page's secrets: secret list <ref>");
}

}  // namespace

// The size has to match the 19 rows: a further row needs 20, and a size above the row count can
// leave blank entries. Rows with fixed cannot use the reply's data; a text that needs a path,
// handle or name takes a function above. Numbers such as 365 days, 64KB or 100 secrets are
// repeated from the server's rules as plain text, so they must be updated by hand when those rules
// change.
constexpr std::array<DataCodeArm, 19> kShareCodes{{
    {"SHARE_DEVICES_INVALID", fixed<kError, "--browsers must be a whole number",
                                    "omit it to allow any number of browsers; use 1 for a link meant for one person">},
    {"SHARE_EXPIRY_INVALID", fixed<kError, "--expires must be a whole number of days from 1 to 365",
                                   "omit it for the default of 30 days">},
    {"SHARE_PAGE_PUBLIC", fixed<kError, "this page is public, so it needs no share link",
                                "send its URL directly; to share it privately, make it private first (zorv-wiki page "
                                "visibility <ref> private), then create the link">},
    {"SHARE_NOT_FOUND", fixed<kError, "no share link with that id on this page",
                              "list the page's links and their ids: zorv-wiki share list <ref>">},
    {"SHARE_PATH_INVALID", fixed<kError, "that folder path is not allowed for a share link",
                                 "use a repo-relative folder like boards/build: no `..`, no empty path">},
    {"SHARE_PATH_NOT_FOUND", share_path_not_found},
    {"SHARE_SCOPE_INVALID", fixed<kError, "the share scope must be full or overview", "omit --overview for the whole page">},
    {"SHARE_SCOPE_FOLDER_FIXED", fixed<kError, "a folder link always shows just its folder; it cannot be widened",
                                       "create a new link for the whole page and revoke the folder link if it should "
                                       "stop working">},
    {"BAD_GRANTEE", fixed<kError, "that does not look like a wiki handle",
                          "pass the user's handle (letters/digits/dashes; a leading @ is accepted), not a display "
                          "name or email">},
    {"GRANTEE_UNKNOWN", grantee_unknown},
    {"GRANT_NOT_FOUND", grant_not_found},
    {"GRANT_PATH_NOT_FOUND", grant_path_not_found},
    {"BAD_GRANT_PATH", fixed<kError, "that folder path is not allowed",
                             "use a repo-relative folder like boards/build: no `..`, no empty path">},
    {"BAD_GRANT_EXPIRY", fixed<kError, "the expiry must be 1 to 365 days",
                               "pass --expires 30d (or a number of days); --no-expiry clears an end date">},
    {"FOLDER_GRANT_READ_ONLY",
     fixed<kError, "a folder grant is read-only", "drop --role, or grant write on the whole page (no --path)">},
    {"BAD_SECRET_NAME", fixed<kError, "secret name must match [A-Za-z_][A-Za-z0-9_]* and be at most 128 chars",
                              "rename it (letters/digits/underscore, not starting with a digit)">},
    {"SECRET_NOT_FOUND", secret_not_found},
    {"SECRET_TOO_LARGE",
     fixed<kError, "the secret value exceeds the 64KB limit", "store a smaller value or a reference to it">},
    {"SECRETS_CAP", fixed<kWarn, "this page is at its secrets cap (100)",
                          "remove a secret before adding another (secret rm <ref> <name>)">},
}};

}  // namespace zw::hints::detail
