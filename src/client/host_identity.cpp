/*
 * Settles two facts about a run: the label of the host it comes from and whether it is marked as
 * background work. The label is picked from a chain of sources, and the environment and host-file
 * texts pass the same cleaning, so one that cleans to nothing gives way to the next. The
 * process-wide label is computed once and kept, while the background marker is looked up again at
 * each call.
 */
#include "client/host_identity.h"

#include <mutex>
#include <system_error>

#include "client/credentials.h"
#include "client/deployment.h"
#include "platform/file_reader.h"
#include "platform/folders.h"
#include "support/utf8.h"

namespace zw {

namespace {

bool allowed(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '+' ||
         c == '-' || c == '.' || c == '/' || c == '_';
}

// A host label is one short line; a file far larger is no host file.
constexpr platform::ReadCap kHostFileCap{"host files", 64 * 1024};

// The file's first line; nothing when it is missing, unreadable, not a regular file (a FIFO or
// a device is never read), over its cap, empty or not UTF-8, so the next source is used.
std::optional<std::string> first_line(const std::filesystem::path& file) {
  Result<std::optional<std::string>> read = platform::read_own_file(file, kHostFileCap);
  if (!read || !*read) return std::nullopt;
  std::string data = std::move(**read);
  if (!utf8::is_valid(data) || data.empty()) return std::nullopt;
  // Text without a newline is the line as it stands. A "\r" left at its end does no harm, since
  // the label filter drops it.
  auto nl = data.find('\n');
  if (nl == std::string::npos) return data;
  std::string line = data.substr(0, nl);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

std::string sanitize_host_label(std::string_view text) {
  std::string out;
  for (char c : text) {
    // The limit counts kept characters, so dropped ones use up no room. Kept ones are all ASCII,
    // so the cut cannot split a multi-byte character.
    if (out.size() == 80) break;
    if (allowed(static_cast<unsigned char>(c))) out += c;
  }
  return out;
}

std::string clean_host_value(std::string_view text) {
  auto label = sanitize_host_label(utf8::trim(text));
  // The filter can bare new outer spaces: "é lab" loses the two bytes of "é" and becomes " lab",
  // which this second trim turns into "lab".
  return std::string(utf8::trim(label));
}

std::string host_identity_from_sources(const std::optional<std::string>& env_value,
                                       const std::optional<std::filesystem::path>& host_file,
                                       const std::filesystem::path& key_file, std::string_view platform_word) {
  if (env_value) {
    auto label = clean_host_value(*env_value);
    if (!label.empty()) return label;
  }
  if (host_file) {
    if (auto line = first_line(*host_file)) {
      auto label = clean_host_value(*line);
      if (!label.empty()) return label;
    }
  }
  std::error_code ec;
  auto st = std::filesystem::status(key_file, ec);
  // Existence is enough; the key file is not opened here. A failed status call counts as no key
  // file.
  if (!ec && std::filesystem::exists(st)) return "cloud";
  return std::string(platform_word);
}

const std::string& host_identity() {
  static std::once_flag once;
  static std::string value;
  // Concurrent first callers wait here until the value is written; after that nothing changes it,
  // so the reference can be read without a lock. A later change of ZORV_HOST has no effect.
  std::call_once(once, [] {
    auto env_value = env::get("ZORV_HOST");
    std::optional<std::filesystem::path> host_file;
    if (auto home = platform::KnownFolders{}.home()) host_file = *home / ".zorv" / "host";
    value = host_identity_from_sources(env_value, host_file, std::string(kContainerKeyFile),
                                       deployment::kPlatformSystem);
  });
  return value;
}

bool run_in_background() { return run_in_background(env::process_lookup()); }

bool run_in_background(const env::Lookup& env) {
  auto v = env("ZORV_RUN");
  if (!v || !utf8::is_valid(*v)) return false;
  auto t = utf8::trim(*v);
  // The length must match kWord's ten letters, which also keeps kWord[i] in range below.
  if (t.size() != 10) return false;
  static constexpr std::string_view kWord = "background";
  for (std::size_t i = 0; i < t.size(); ++i) {
    auto c = static_cast<unsigned char>(t[i]);
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
    if (c != static_cast<unsigned char>(kWord[i])) return false;
  }
  return true;
}

}  // namespace zw
