// `repo show` (one file, checked against the listing's change key, recovered through the
// archive when the direct read was altered) and `repo ls`.
#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>

#include "client/http.h"
#include "client/api_client.h"
#include "client/request_path.h"
#include "client/url.h"
#include "commands/repo/clone_support.h"
#include "commands/repo/repo_files.h"
#include "commands/repo/repo_handlers.h"
#include "core/integrity.h"
#include "hints/hints.h"
#include "output/output.h"
#include "platform/atomic_write.h"
#include "platform/fd.h"
#include "platform/temp.h"
#include "platform/tree_write.h"
#include "platform/terminal.h"
#include "support/base64.h"
#include "commands/common/query_string.h"
#include "support/process_settings.h"
#include "support/utf8.h"

namespace zw::repo {

namespace fs = std::filesystem;
using namespace hints;

namespace {

// The listed change key of the file, when the listing gives one of 40 characters.
std::optional<std::string> expected_hash(const ApiClient& client, const PathSegment& page_ref, const Show& show) {
  // The listing is asked for the file's folder and searched by bare name: "docs/a.md" gives folder
  // "docs" and name "a.md", while "a.md" leaves the folder unset.
  const std::size_t slash = show.path.rfind('/');
  const std::string name = slash == std::string::npos ? show.path : show.path.substr(slash + 1);
  std::optional<std::string> folder;
  if (slash != std::string::npos) folder = show.path.substr(0, slash);
  auto listing = request_path("GET", {"/api/pages/", page_ref, "/files"});
  if (!listing) return std::nullopt;
  // The same ref as the direct read goes into the query, so the key belongs to the version that
  // was fetched. A failed request yields no key, and run_show then makes no comparison.
  auto reply = client.get_json(listing->with_query(build_query_string({{"path", folder}, {"ref", show.git_ref}})));
  if (!reply || !is_2xx(reply->status)) return std::nullopt;
  const Json& body = reply->body;
  if (!body.is_object() || !body.contains("files") || !body["files"].is_array()) return std::nullopt;
  for (const Json& e : body["files"]) {
    // Entries of an unexpected shape are passed over, not treated as an error.
    if (!e.is_object() || !e.contains("name") || !e["name"].is_string() || e["name"] != name) continue;
    // 40 is the length of a SHA-1 in hex, the form git_blob_hash is compared in. The first entry
    // with the right name settles the answer: without such a hash the search stops there.
    if (e.contains("hash") && e["hash"].is_string() && e["hash"].get_ref<const std::string&>().size() == 40)
      return e["hash"].get<std::string>();
    return std::nullopt;
  }
  return std::nullopt;
}

// "zorv-wiki-showfix-{pid}-{path with "_" for "/"}", cut at a character boundary so the folder
// name (with the six random characters) fits in 255 bytes.
std::string recovery_prefix(std::string_view path) {
  // Slashes become "_" so that the whole path is one folder name and not a chain of folders.
  std::string flat(path);
  for (char& c : flat)
    if (c == '/') c = '_';
  std::string prefix = fmt::format("zorv-wiki-showfix-{}-", ::getpid());
  // The 6 is for the random characters and the 1 for the closing "-". With pid 1234 the prefix
  // takes 23 bytes, which leaves 225 for the path: 23 + 225 + 1 + 6 = 255.
  const std::size_t room = 255 - 6 - 1 - prefix.size();
  if (flat.size() > room) {
    // flat[cut] is the first byte to be dropped. While it is a UTF-8 continuation byte (10xxxxxx)
    // the cut moves back, so a character that straddles the limit is dropped whole.
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(flat[cut]) & 0xC0) == 0x80) --cut;
    flat.resize(cut);
  }
  return prefix + flat + "-";
}

// The archive's copy of the file, or nothing.
std::optional<std::string> recover_through_archive(const ApiClient& client, const PathSegment& page_ref,
                                                   const Show& show) {
  // Returns the bytes unchecked: run_show must compare their hash with the listed key before using
  // them.
  auto folder = platform::TempFolder::create(recovery_prefix(show.path));
  if (!folder) return std::nullopt;
  auto got = fetch_archive_to_temp(client, page_ref, folder->path(), show.git_ref, process_archive_io());
  // A fetch can succeed as a call and still hold another alternative; that counts as no recovery
  // too.
  if (!got || !std::holds_alternative<std::uint64_t>(*got)) return std::nullopt;
  // Joined piece by piece, empty and "." pieces dropped, so a leading "/" stays inside.
  std::vector<std::string> pieces;
  std::size_t i = 0;
  // Each pass takes the text up to the next "/" or the end. "/docs//./a.md" gives "", "docs", "",
  // "." and "a.md", of which "docs" and "a.md" are kept.
  while (i <= show.path.size()) {
    std::size_t j = show.path.find('/', i);
    if (j == std::string::npos) j = show.path.size();
    std::string piece = show.path.substr(i, j - i);
    // A ".." piece could lead out of the temporary folder, so the recovery gives up on it.
    if (piece == "..") return std::nullopt;
    if (!piece.empty() && piece != ".") pieces.push_back(std::move(piece));
    i = j + 1;
  }
  if (pieces.empty()) return std::nullopt;
  // Builds the path under the temporary folder from piece `from` onward. Appending an absolute
  // path to an fs::path would replace what stands before it; the pieces hold no "/", so that
  // cannot happen here.
  auto join = [&](std::size_t from) {
    fs::path file = folder->path();
    for (std::size_t k = from; k < pieces.size(); ++k) file /= pieces[k];
    return file;
  };
  // A repository whose files all sit in one folder comes out of the archive road with that folder
  // moved up; the caller checks the bytes against the listed key either way.
  auto bytes = platform::read_file_bytes(join(0));
  // For "docs/a.md" the second try is "a.md" directly under the folder. With a single piece
  // nothing would be left to join, hence the size test.
  if (!bytes && pieces.size() > 1) bytes = platform::read_file_bytes(join(1));
  (void)folder->remove();
  // Tested after the folder is removed, so a failed read does not leave the unpacked archive
  // behind.
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// Writes straight to descriptor 1 and loops, because write() may take just part of the bytes. A
// signal that interrupts the call leads to a retry; other errors go back to the caller.
Result<void> write_stdout(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(1, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

// Reads the file, settles which bytes can be vouched for, then sends them to one of three places,
// tried in this order: the --out file, the JSON reply, plain stdout. The hash check comes before
// all of them, so altered bytes that could not be recovered reach none.
Result<int> run_show(const Show& show, const ApiClient& client) {
  const PathSegment page_ref = ZW_TRY(PathSegment::of_page_ref(show.reference, "GET"));
  auto read = ZW_TRY(client.get_bytes(ZW_TRY(repo_file_path(page_ref, show.path, show.git_ref))));
  if (!is_2xx(read.status)) {
    // Read as every reply is: the depth-limited JSON reader, else the text as {"raw": ...}.
    Json body = reply_body_value(read.status, read.body);
    add_captured_members(read.status, read.headers, body);
    return output::http_failure(read.status, body);
  }
  std::string bytes = std::move(read.body);
  // Without a listed key there is nothing to compare with, and the direct read is used as it came.
  if (auto expected = expected_hash(client, page_ref, show)) {
    const std::string got = ZW_TRY(git_blob_hash(bytes));
    if (got != *expected) {
      auto recovered = recover_through_archive(client, page_ref, show);
      std::optional<std::string> recovered_hash;
      if (recovered) recovered_hash = ZW_TRY(git_blob_hash(*recovered));
      // The archive copy has to match the listed key as well; merely differing from the direct
      // read is not enough.
      if (recovered && recovered_hash == *expected) {
        Hint warn = make_warn_hint(
            "TRANSPORT_ALTERED",
            fmt::format("the direct read of {} did not match the repo's blob hash (the edge injected content, "
                        "typically Cloudflare challenge scripts into HTML); recovered the byte-faithful copy via the "
                        "archive",
                        show.path));
        std::string line = render_hint(warn) + "\n";
        // The warning goes to stderr because stdout carries the file's bytes or the JSON reply.
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
        bytes = std::move(*recovered);
      } else {
        // Both hashes are reported, but not the altered bytes themselves.
        Json data{{"path", show.path}, {"expected_hash", *expected}, {"got_hash", got}};
        return output::failure(
            data, {make_error_hint("TRANSPORT_ALTERED",
                                   fmt::format("the bytes served for {} do not match the repo's blob hash and the "
                                               "archive recovery also failed; refusing to hand back altered content "
                                               "-- do NOT commit anything derived from this read",
                                               show.path))});
      }
    }
  }

  // Hashed again because `bytes` may now be the archive's copy; the reported hash must describe
  // what is handed out.
  const std::string blob = ZW_TRY(git_blob_hash(bytes));
  // The NUL test is needed beside the UTF-8 one, since a zero byte is valid UTF-8.
  const bool binary = bytes.find('\0') != std::string::npos || !utf8::is_valid(bytes);
  if (show.out) {
    const fs::path out(*show.out);
    const fs::path parent = out.parent_path();
    // A bare name such as "a.md" has an empty parent, so there is no folder to create.
    if (!parent.empty()) ZW_TRY_VOID(platform::create_folders(parent));
    // The folder is the user's to name; a link standing at the file's own name is refused rather
    // than written through (or replaced).
    platform::Tree folder = ZW_TRY(platform::Tree::open(parent));
    // Just the last component goes to write_file; the folder part was already resolved by opening
    // the tree.
    if (auto w = folder.write_file(out.filename().native(), bytes); !w) {
      // A refused path gets its own wording; other write errors are passed on as they are.
      if (platform::is_refused_path(w.error()))
        return Error::format("refused: {}. Nothing was written.", w.error().text());
      return std::move(w).error();
    }
    Json data{{"path", show.path}, {"wrote", platform::path_text(out)}, {"bytes", bytes.size()}, {"blob_sha1", blob},
              {"binary", binary}};
    output::print_ok(data, {make_info_hint("FILE_WRITTEN", fmt::format("{} byte(s) written verbatim (git blob {})",
                                                                       bytes.size(), blob))});
    return 0;
  }
  if (settings::json_mode()) {
    Json data{{"path", show.path}, {"bytes", bytes.size()}, {"blob_sha1", blob}, {"binary", binary}};
    // A JSON string holds text, so bytes that are not valid UTF-8 travel as base64. Readers can
    // tell the two by "binary" or by which key is present.
    if (binary) data["base64"] = base64_encode(bytes);
    else data["text"] = bytes;
    output::print_ok(data);
    return 0;
  }
  const bool terminal = platform::stdout_is_terminal();
  // Binary content is held back from a terminal alone; through a pipe or redirect it goes out
  // unchanged.
  if (binary && terminal) {
    const std::size_t slash = show.path.rfind('/');
    std::string file = slash == std::string::npos ? show.path : show.path.substr(slash + 1);
    // A path ending in "/" leaves no name after the last slash, and the suggested command still
    // needs one for --out.
    if (file.empty()) file = "out.bin";
    Hint h = make_error_hint("BINARY_TO_TERMINAL",
                             fmt::format("{} is binary ({} bytes); not printing it into a terminal", show.path,
                                         bytes.size()));
    h = add_hint_action(std::move(h), "write it to a file, or redirect stdout; the bytes are written verbatim either way");
    h = add_hint_cmd_owned(std::move(h), fmt::format("zorv-wiki repo show {} {} --out {}", show.reference, show.path, file));
    return output::failure(Json{{"path", show.path}, {"bytes", bytes.size()}, {"blob_sha1", blob}}, {h});
  }
  // A terminal would act on the file's escape sequences; piped bytes go out as they are.
  if (terminal) ZW_TRY_VOID(write_stdout(output::strip_terminal_controls(bytes)));
  else ZW_TRY_VOID(write_stdout(bytes));
  return 0;
}

Result<int> run_ls(const Ls& ls, const ApiClient& client) {
  const PathSegment page_ref = ZW_TRY(PathSegment::of_page_ref(ls.reference, "GET"));
  std::string filter;
  if (ls.path) {
    filter = normalize_repo_path(*ls.path);
    while (!filter.empty() && filter.back() == '/') filter.pop_back();
  }
  // A path made up of slashes alone ends up empty here and lists the whole repository, as if no
  // path had been given.
  std::optional<std::string> under;
  if (!filter.empty()) under = filter;
  auto reply = ZW_TRY(client.get_json(ZW_TRY(request_path("GET", {"/api/pages/", page_ref, "/files"}))
                                          .with_query(build_query_string(
                                              {{"recursive", "1"}, {"path", under}, {"ref", ls.git_ref}}))));
  if (!is_2xx(reply.status)) return output::http_failure_for_ref(reply.status, reply.body, ls.reference);
  // Points into reply.body without copying it, so the reply has to stay in place until the rows
  // are built. A body without "files" gives no rows and ends in the NO_FILES hint, not in an
  // error.
  const Json* files = reply.body.is_object() && reply.body.contains("files") ? &reply.body["files"] : nullptr;
  const auto rows = files ? repo_ls_rows(*files) : std::vector<RepoLsRow>{};
  auto lines = repo_ls_lines(rows);
  // The total line is added even when there are no rows.
  lines.push_back(repo_ls_total_line(rows));
  Hints hints;
  if (rows.empty())
    hints.push_back(make_info_hint("NO_FILES", filter.empty() ? std::string("the page has no files at this ref")
                                                              : fmt::format("nothing under {}/ at this ref", filter)));
  // The wiki's full reply goes along with the lines, so fields the rows leave out are still handed
  // to the output.
  output::print_ok_lines(lines, reply.body, std::move(hints));
  return 0;
}

}  // namespace zw::repo
