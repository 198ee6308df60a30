// A FakeWiki serving acme/widget for bench/compare/push_compare, in one of two modes:
//   same DIR FILES SIZE: writes FILES files of SIZE bytes into DIR/widget once, in nested folders with
//     ignore files at several levels (and the ignored files beside them), and lists every folder with
//     the files' git blob hashes, so a push of DIR/widget finds nothing to send;
//   upload DIR FILES SIZE: writes FILES files of SIZE bytes into DIR/big once, lists nothing, and
//     answers every upload with a commit without keeping its body.
// The page is an app page whose models route answers 404 without a code. Prints its base address
// on one line and serves until standard input closes.
//
//   push_server MODE DIR FILES SIZE
#include <openssl/evp.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "support/fake_wiki.h"
#include "serve.h"

namespace {

void write_once(const std::filesystem::path& p, const std::string& content) {
  if (std::filesystem::exists(p)) return;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The query value of `key`, percent-decoded: the push sends a folder path with its "/" encoded.
std::string query_value(const zw::test::Request& r, const std::string& key) {
  const std::string q = "&" + r.query();
  const auto at = q.find("&" + key + "=");
  if (at == std::string::npos) return {};
  const auto start = at + key.size() + 2;
  const std::string raw = q.substr(start, q.find('&', start) - start);
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const int hi = raw[i] == '%' && i + 2 < raw.size() ? hex_digit(raw[i + 1]) : -1;
    const int lo = hi >= 0 ? hex_digit(raw[i + 2]) : -1;
    if (lo >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += raw[i] == '+' ? ' ' : raw[i];
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: push_server same|upload DIR FILES SIZE\n";
    return 2;
  }
  const std::string mode = argv[1];
  const std::filesystem::path dir = argv[2];
  const std::uint64_t files = std::stoull(argv[3]), size = std::stoull(argv[4]);
  // Repository folder (below the pushed folder's name) -> the listing's entries.
  std::map<std::string, std::string> entries;
  if (mode == "same") {
    const std::filesystem::path root = dir / "widget";
    write_once(root / ".gitignore", "*.log\n");
    for (std::uint64_t i = 0; i < files; ++i) {
      const std::string folder = "src/d" + std::to_string(i / 1000) + "/e" + std::to_string(i / 100 % 10);
      const std::string name = "file-" + std::to_string(i) + ".txt";
      const std::string content = bench::file_content(i, size);
      write_once(root / folder / name, content);
      std::string& list = entries["widget/" + folder];
      list += (list.empty() ? "" : ",") + std::string("{\"name\": \"") + name + "\", \"type\": \"file\", \"hash\": \"" +
              bench::blob_hash(content) + "\"}";
      if (i % 100 == 0) {
        write_once(root / folder / "build.log", "ignored by the top ignore file\n");
        write_once(root / folder / ".gitignore", "scratch/\n");
        write_once(root / folder / "scratch" / "notes.txt", "ignored by the folder's ignore file\n");
      }
    }
    // The ignore files themselves are pushed and listed too.
    const std::string top = "*.log\n";
    entries["widget"] = "{\"name\": \".gitignore\", \"type\": \"file\", \"hash\": \"" + bench::blob_hash(top) + "\"}";
    const std::string inner = "scratch/\n";
    for (std::uint64_t i = 0; i < files; i += 100) {
      const std::string folder = "widget/src/d" + std::to_string(i / 1000) + "/e" + std::to_string(i / 100 % 10);
      entries[folder] += ",{\"name\": \".gitignore\", \"type\": \"file\", \"hash\": \"" + bench::blob_hash(inner) + "\"}";
    }
  } else if (mode == "upload") {
    for (std::uint64_t i = 0; i < files; ++i) write_once(dir / "big" / ("blob-" + std::to_string(i) + ".bin"), bench::file_content(i, size));
  } else {
    std::cerr << "push_server: unknown mode " << mode << "\n";
    return 2;
  }

  zw::test::FakeWiki wiki;
  wiki.keep_request_bodies(false);
  wiki.route("GET", "/api/pages/acme/widget", zw::test::Reply::json(200, R"({"page": {"type": "app", "visibility": "public"}})"));
  wiki.route("GET", "/api/pages/acme/widget/models", zw::test::Reply::text(404, "no such route"));
  wiki.route("GET", "/api/pages/acme/widget/files", [entries](const zw::test::Request& r) {
    const auto it = entries.find(query_value(r, "path"));
    return zw::test::Reply::json(200, "{\"files\": [" + (it == entries.end() ? std::string() : it->second) + "]}");
  });
  wiki.route("POST", "/api/pages/acme/widget/files", zw::test::Reply::json(200, R"({"commit": "c"})"));
  bench::serve_until_stdin_closes(wiki.base_url());
  return 0;
}
