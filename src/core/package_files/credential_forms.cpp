#include "core/package_files/credential_forms.h"

#include <array>

#include <re2/re2.h>

#include "support/text.h"

namespace zw {

namespace {

// The published prefixes of each service's tokens. \b is ASCII here, which these ASCII token
// shapes need. Samples live in the tests only, assembled there so no token sits in the sources.
constexpr std::array<SecretRow, 19> kRows = {{
    {"GitHub personal access token", "\\bghp_[A-Za-z0-9]{36,}\\b"},
    {"GitHub fine-grained token", "\\bgithub_pat_[A-Za-z0-9_]{22,}"},
    {"GitHub app or OAuth token", "\\bgh[osur]_[A-Za-z0-9]{36,}"},
    {"AWS access key id", "\\b(?:AKIA|ASIA)[0-9A-Z]{16}\\b"},
    // The key's name as the AWS tools write it, then exactly 40 characters of its alphabet
    // (quotes and blanks around the separator as .env, JSON and INI files put them).
    {"AWS secret access key",
     "(?:aws_secret_access_key|AWS_SECRET_ACCESS_KEY)[\"']?[ \\t]*[=:][ \\t]*[\"']?"
     "[A-Za-z0-9/+]{40}(?:[^A-Za-z0-9/+]|$)"},
    {"Stripe live key", "\\bsk_live_[A-Za-z0-9]{24,}"},
    {"Anthropic API key", "\\bsk-ant-[A-Za-z0-9_-]{32,}"},
    {"OpenAI API key", "\\bsk-[A-Za-z0-9]{32,}"},
    {"OpenAI project key", "\\bsk-(?:proj|svcacct|admin)-[A-Za-z0-9_-]{20,}"},
    {"GitLab personal access token", "\\bglpat-[A-Za-z0-9_-]{20,}"},
    {"Slack webhook", "https://hooks\\.slack\\.com/services/[A-Za-z0-9/_-]+"},
    {"Slack token", "\\bxox[abeprs]-[A-Za-z0-9-]{10,}"},
    {"npm access token", "\\bnpm_[A-Za-z0-9]{36}\\b"},
    {"PyPI API token", "\\bpypi-AgE[A-Za-z0-9_-]{50,}"},
    {"Google API key", "\\bAIza[A-Za-z0-9_-]{35}"},
    {"Private key file (.pem/.key)", "\\.(pem|key)$", false},
    {"PEM-encoded private key",
     "-----BEGIN (?:(?:RSA|EC|OPENSSH|DSA|PGP|ENCRYPTED) )?PRIVATE KEY(?: BLOCK)?-----"},
    {"PuTTY private key", "PuTTY-User-Key-File-[0-9]+:"},
    // A password in a URL's user part. Documentation writes a placeholder there, which passes.
    {"Password in a URL",
     "\\b[A-Za-z][A-Za-z0-9+.-]*://[^\\s/:@'\"]*:([^\\s/@'\"]+)@[A-Za-z0-9]",
     true, "(?i)\\$\\{.*\\}|\\$[A-Za-z_][A-Za-z0-9_]*|<.*>|password|\\*+"},
}};

std::shared_ptr<const re2::RE2> compile(std::string_view text) {
  RE2::Options opts;
  opts.set_log_errors(false);
  opts.set_encoding(RE2::Options::EncodingLatin1);
  return std::make_shared<const re2::RE2>(std::string(text), opts);
}

bool is_bare_credential_name(const std::string& n) {
  if (n == ".env") return true;
  if (n.starts_with(".env.")) return n != ".env.example" && n != ".env.sample";
  if (n.size() > 4 && n.ends_with(".env")) return n != "example.env" && n != "sample.env";
  for (std::string_view exact : {".envrc", ".netrc", "_netrc", ".npmrc", ".pypirc", ".git-credentials",
                                 "credentials.json", "application_default_credentials.json", "id_rsa", "id_ecdsa",
                                 "id_ed25519"})
    if (n == exact) return true;
  for (std::string_view ext : {".p12", ".pfx", ".keystore", ".jks"})
    if (n.ends_with(ext)) return true;
  return false;
}

// The name a backup or swap file keeps a copy of, or empty: name~, #name#, .name.swp (Vim's
// .swo, .swn and on), name.bak, name.orig, name.old.
std::string backed_up_name(const std::string& n) {
  if (n.size() > 1 && n.back() == '~') return n.substr(0, n.size() - 1);
  if (n.size() > 2 && n.front() == '#' && n.back() == '#') return n.substr(1, n.size() - 2);
  if (n.size() > 5 && n.compare(n.size() - 4, 3, ".sw") == 0 && n.back() >= 'a' && n.back() <= 'p') {
    std::string inner = n.substr(0, n.size() - 4);
    // Vim puts a dot before a name that has none: ".id_rsa.swp" keeps "id_rsa".
    return inner.starts_with('.') && !is_bare_credential_name(inner) ? inner.substr(1) : inner;
  }
  for (std::string_view ext : {".bak", ".orig", ".old"})
    if (n.size() > ext.size() && n.ends_with(ext)) return n.substr(0, n.size() - ext.size());
  return {};
}

}  // namespace

std::span<const SecretRow> secret_rows() { return kRows; }

std::vector<SecretPattern> scan_for_secrets() {
  std::vector<SecretPattern> out;
  out.reserve(kRows.size());
  for (const SecretRow& row : kRows)
    out.push_back({std::string(row.label), compile(row.pattern), row.scans_content,
                   row.placeholder.empty() ? nullptr : compile(row.placeholder)});
  return out;
}

bool secret_row_matches(const SecretPattern& row, std::string_view text) {
  if (!row.regex->ok()) return false;
  if (!row.placeholder) return re2::RE2::PartialMatch(text, *row.regex);
  re2::StringPiece whole(text.data(), text.size());
  re2::StringPiece m[2];
  std::size_t pos = 0;
  while (pos <= text.size() && row.regex->Match(whole, pos, text.size(), RE2::UNANCHORED, m, 2)) {
    if (!re2::RE2::FullMatch(m[1], *row.placeholder)) return true;
    // The next candidate may begin inside this one.
    pos = static_cast<std::size_t>(m[0].data() - text.data()) + 1;
  }
  return false;
}

bool is_credential_file_name(std::string_view path) {
  std::size_t slash = path.rfind('/');
  const std::string n = ascii_lower(slash == std::string_view::npos ? path : path.substr(slash + 1));
  std::string_view parent = slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
  std::size_t up = parent.rfind('/');
  const bool in_docker = ascii_lower(up == std::string_view::npos ? parent : parent.substr(up + 1)) == ".docker";
  for (const std::string& name : {n, backed_up_name(n)}) {
    if (name.empty()) continue;
    if (name == "config.json" ? in_docker : is_bare_credential_name(name)) return true;
  }
  return false;
}

}  // namespace zw
