#pragma once
// The one table of credential forms: the file names that never ship unless files[] names them,
// and the token rows the secret scan matches over a file's bytes. The package walk, the lint, the
// settings scan and the tests all read these, so a form added here is caught everywhere at once.
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace zw {

// One shape of a secret: matched against a file's bytes, or against its package path.
struct SecretPattern {
  std::string label;
  std::shared_ptr<const re2::RE2> regex;
  bool scans_content = true;
  // When set, a match whose first group is wholly one of these is a placeholder, not a secret.
  std::shared_ptr<const re2::RE2> placeholder;
};

// One row of the token table, as text.
struct SecretRow {
  std::string_view label;
  std::string_view pattern;
  bool scans_content = true;
  std::string_view placeholder = {};
};
std::span<const SecretRow> secret_rows();

// The rows compiled. Every pattern is ASCII and compiled for Latin-1, so it runs over raw bytes
// of any file (a byte above 0x7F is in no class) and finds the same in UTF-8 text.
std::vector<SecretPattern> scan_for_secrets();

// Whether the row matches somewhere in `text`, placeholders aside.
bool secret_row_matches(const SecretPattern& row, std::string_view text);

// Whether the last component of a package path (or a bare name) is a credential file that never
// ships unless files[] names it exactly: .env and .env.* (but .env.example and .env.sample),
// *.env (but example.env and sample.env), .envrc, .netrc, _netrc, .npmrc, .pypirc,
// .git-credentials, credentials.json, application_default_credentials.json, id_rsa, id_ecdsa,
// id_ed25519, *.p12, *.pfx, *.keystore, *.jks, .docker/config.json, and an editor's or a tool's
// backup of any of them (name~, #name#, .name.swp and its kin, name.bak, name.orig, name.old).
// ASCII letter case is ignored.
bool is_credential_file_name(std::string_view path);

}  // namespace zw
