#pragma once
// The wiki's files index (one JSON line per page with the paths of its files, gzip-compressed):
// a copy per variant and host kept in the local program folder, revalidated by its entity tag on
// every use, and read one row at a time.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "client/api_client.h"
#include "client/api_path.h"
#include "support/error.h"
#include "support/json.h"

namespace zw::search {

struct FilesIndexRow {
  std::string p;               // "{owner}/{slug}"
  std::string t;               // the page type, may be empty
  std::vector<std::string> f;  // file paths
  bool private_ = false;       // taken from the private index
};

// Receives the rows of one read in file order. When a read fails half-way and is started over,
// `reset` comes first: every row handed before it is to be forgotten.
class FilesIndexVisitor {
 public:
  virtual ~FilesIndexVisitor() = default;
  virtual void row(FilesIndexRow&& row) = 0;
  virtual void reset() = 0;
};

struct FilesIndexLoaded {
  std::uint64_t pages = 0;
  std::optional<std::string> etag;
  std::optional<std::string> stale;  // why the cached copy stood in for a fresh one
  bool downloaded = false;
};
struct FilesIndexUnavailable {
  std::uint16_t status = 0;
  Json body;
};
using FilesIndexLoad = std::variant<FilesIndexLoaded, FilesIndexUnavailable>;

// "/api/files-index", with "?private=1", "?parts=1" or both.
ApiPath files_index_request_path(bool private_index, bool parts);
// "files-index[-private][-all][-{host}].ndjson.gz"; the host part only off the public wiki.
std::string files_index_cache_name(std::string_view base_url, bool private_index, bool parts);

// Loads one variant of the index through the cache (`cache_folder` empty: no cache), handing
// its rows to `visitor`.
Result<FilesIndexLoad> fetch_files_index(const ApiClient& client, bool private_index, bool parts,
                                         FilesIndexVisitor& visitor);
Result<FilesIndexLoad> fetch_files_index(const ApiClient& client, bool private_index, bool parts,
                                         FilesIndexVisitor& visitor,
                                         const std::optional<std::filesystem::path>& cache_folder);

// The note printed when the index cannot be had and the server answers instead.
std::string files_index_unavailable_note(std::uint16_t status, const Json& body);

// A gzip decoder that takes its input in pieces: concatenated members are read one after
// another, and `complete` tells whether the input ended exactly at the end of a member.
class GzipInflater {
 public:
  GzipInflater();
  ~GzipInflater();
  GzipInflater(const GzipInflater&) = delete;
  GzipInflater& operator=(const GzipInflater&) = delete;

  // Decodes `input`, handing the output to `out` in pieces; false on data that is not gzip.
  bool feed(std::string_view input, const std::function<bool(std::string_view)>& out);
  bool complete() const { return ended_ && !failed_; }

 private:
  struct State;
  State* state_;
  bool ended_ = false;   // the last byte fed ended a member
  bool started_ = false;
  bool failed_ = false;
};

// Reads an index from its gzip bytes: lines split at "\n" (one "\r" dropped), a line over 16 MiB
// or one that is not an object with a text "p" skipped; the rows go to `visitor`. Errors: not
// gzip, cut short, not UTF-8. Gives the number of rows.
Result<std::uint64_t> read_files_index_gzip(std::string_view bytes, FilesIndexVisitor& visitor);
// The same over a file, streamed.
Result<std::uint64_t> read_files_index_file(const std::filesystem::path& path, FilesIndexVisitor& visitor);

}  // namespace zw::search
