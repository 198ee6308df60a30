/*
 * Serves a small repository from memory so that the command tests can run without a real wiki. One
 * map from path to text is the source for the listing, the single files and the zip, so a download
 * can be checked against the map. The listing is worked out from the map at each request, while
 * the file and archive routes hold what the map contained at construction. A test that changes the
 * map has to register those routes again.
 */
#pragma once
// A fake wiki holding acme/widget: its files, their listings (by folder and recursive) and the
// whole-repository archive built from them.
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/integrity.h"
#include "support/cli_run.h"
#include "support/envelope.h"
#include "support/fake_wiki.h"
#include "support/json.h"
#include "support/temp_home.h"
#include "support/zip_writer.h"

namespace zw::test {

namespace fs = std::filesystem;

// The path "docs/a b/#1.txt" has a space and a "#", which need escaping in a URL.
inline std::map<std::string, std::string> widget_files() {
  return {{"README.md", "# widget\n"},        {"page.json", "{}\n"},           {"src/main.c", "int main(){}\n"},
          {"src/util.c", "void u(){}\n"},     {"src/lib/x.h", "#pragma once\n"}, {"docs/guide.md", "guide\n"},
          {"docs/a b/#1.txt", "spaced\n"},    {"boards/r1.kicad", "(kicad)\n"}, {"boards/r2.kicad", "(kicad 2)\n"},
          {"LICENSE", "MIT\n"}};
}

// A file that cannot be opened gives an empty string, so a missing file and an empty one look the
// same.
inline std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Decodes "a%20b" to "a b". A "%" with fewer than two characters after it is copied as it is, and
// so is "+".
inline std::string percent_decode_query_value(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '%' && i + 2 < v.size()) {
      out += static_cast<char>(std::stoi(std::string(v.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += v[i];
    }
  }
  return out;
}

// Returns the first value of the key, decoded, or an empty string when the key is absent.
inline std::string query_value(const Request& r, std::string_view key) {
  const std::string q = r.query();
  std::size_t i = 0;
  while (i <= q.size()) {
    std::size_t j = q.find('&', i);
    if (j == std::string::npos) j = q.size();
    std::string_view part(q.data() + i, j - i);
    if (part.starts_with(std::string(key) + "=")) return percent_decode_query_value(part.substr(key.size() + 1));
    i = j + 1;
  }
  return "";
}

// The listing of one folder (or the whole tree with recursive=1).
inline Json listing(const std::map<std::string, std::string>& files, const std::string& folder, bool recursive) {
  Json out = Json::array();
  std::set<std::string> dirs;
  // The closing slash keeps the folder "src" from also matching a path such as "src2/x".
  const std::string prefix = folder.empty() ? "" : folder + "/";
  for (const auto& [path, content] : files) {
    if (!path.starts_with(prefix)) continue;
    const std::string rest = path.substr(prefix.size());
    const auto slash = rest.find('/');
    if (slash != std::string::npos && !recursive) {
      const std::string d = rest.substr(0, slash);
      // The set lets a folder through once: src/main.c and src/lib/x.h give a single "src" entry.
      if (dirs.insert(d).second) out.push_back(Json{{"path", prefix + d}, {"name", d}, {"type", "dir"}});
      continue;
    }
    const std::string name = rest.substr(rest.rfind('/') == std::string::npos ? 0 : rest.rfind('/') + 1);
    // Size and hash come from the real text, so a client can detect altered bytes.
    out.push_back(Json{{"path", path}, {"name", name}, {"type", "file"}, {"size", content.size()},
                       {"hash", *git_blob_hash(content)}});
  }
  return out;
}

// A top of "w/" wraps the files in a folder, and the slash has to be part of it.
inline std::string widget_zip(const std::map<std::string, std::string>& files, const std::string& top = "") {
  std::vector<ZipItem> items;
  for (const auto& [path, content] : files) items.push_back({.name = top + path, .content = content, .deflate = true});
  return make_zip(items);
}

struct RepoWiki {
  FakeWiki wiki;
  std::map<std::string, std::string> files = widget_files();

  RepoWiki() {
    // The handler keeps a pointer to this object, so the object must stay where it is while the
    // wiki serves.
    wiki.route("GET", "/api/pages/acme/widget/files", [this](const Request& r) {
      return Reply::json(200, Json{{"files", listing(files, query_value(r, "path"), query_value(r, "recursive") == "1")}}
                                  .dump());
    });
    for (const auto& [path, content] : files) wiki.route("GET", "/api/pages/acme/widget/files/" + path, Reply::bytes(200, content));
    wiki.route("GET", "/api/pages/acme/widget/archive", Reply::bytes(200, widget_zip(files), "application/zip"));
  }
};

}  // namespace zw::test
