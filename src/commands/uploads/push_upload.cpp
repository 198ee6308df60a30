/*
 * Sends a set of files to a page's repository as one streamed multipart form and, when the reply
 * is taken for a firewall block, sends them again as size-limited JSON batches plus one form for
 * the binaries. A file either holds its bytes in memory or points to a source on disk with a
 * recorded stamp, size and hash. Disk reads are compared with that record, so a file that changed
 * meanwhile ends as an error. Forms pull such bytes through a reader piece by piece, while the
 * text test and the JSON batches load the whole file. Batches are sized from an estimate of each
 * file's JSON entry, before any bytes are encoded.
 */
#include "commands/uploads/push_upload.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/blob_digest.h"
#include "core/integrity.h"
#include "platform/stamped_file.h"
#include "hints/hints.h"
#include "support/base64.h"
#include "support/json_util.h"
#include "support/numbers.h"
#include "support/utf8.h"

namespace zw {

namespace {

// An empty lookup, an unset variable, invalid UTF-8, text that is no whole number and 0 all give
// the fallback.
std::uint64_t cap_from(const env::Lookup& env, const char* name, std::uint64_t fallback) {
  const std::optional<std::string> raw = env ? env(name) : std::nullopt;
  if (!raw || !utf8::is_valid(*raw)) return fallback;
  auto n = numbers::parse_whole(*raw);
  if (!n || *n == 0) return fallback;
  return *n;
}

bool has_entries(const Json& modes) { return modes.is_object() && !modes.empty(); }

// The counter appears from two requests on: "msg" with 2 of 3 gives "msg (2/3)", while a total of
// 1 leaves the message as it is.
std::string numbered(std::string_view message, std::uint64_t n, std::uint64_t total) {
  if (total < 2) return std::string(message);
  return fmt::format("{} ({}/{})", message, n, total);
}

// A file is never split across requests, so one whose own estimate is over the budget fits no
// batch. An estimate equal to the budget still fits.
bool any_exceeds(std::span<const PushFile> files, std::uint64_t budget) {
  for (const auto& f : files)
    if (push_json_estimate(f) > budget) return true;
  return false;
}

// NUL is valid UTF-8, hence its separate test. Empty content counts as text.
bool is_text(std::string_view bytes) { return bytes.find('\0') == std::string_view::npos && utf8::is_valid(bytes); }

Error changed_while_read(const PushSource& source) {
  return Error::format("{} changed while it was read; nothing was sent for it", platform::path_text(source.local));
}

Error read_error(Error e, const PushSource& source) {
  return Result<void>(std::move(e)).context("reading {}", platform::path_text(source.local)).error();
}

// Reads the source in order, hashing each piece; the piece holding the file's last byte is
// given only once the whole file is known to be the one that was hashed.
class SourceReader final : public PartReader {
 public:
  explicit SourceReader(std::shared_ptr<const PushSource> source) : source_(std::move(source)) {}
  std::uint64_t size() const override { return source_->size; }

  // Must succeed before the first read. Calling it again reopens the file with a new digest and a
  // zero count, so the bytes can be given again from the beginning.
  Result<void> start() override {
    auto opened = platform::open_stamped(source_->local);
    if (!opened) return read_error(std::move(opened).error(), *source_);
    if (!platform::same_stamp(opened->stamp, source_->stamp)) return changed_while_read(*source_);
    file_ = std::move(opened->fd);
    // A Git blob hash covers a header with the size before the content, so the size is needed
    // before the first byte.
    digest_ = ZW_TRY(GitBlobDigest::start(source_->size));
    given_ = 0;
    // An empty file has no last piece to trigger the final check in read(), so it runs here.
    if (source_->size == 0) return finish_check();
    return ok();
  }

  // Fills as much of `room` as the file still has, looping because one read may return less than
  // asked; 0 means the end or no room. With size 10 and room 4 the pieces are 4, 4 and 2, and the
  // third is returned after finish_check() has passed.
  Result<std::size_t> read(char* into, std::size_t room) override {
    const std::uint64_t left = source_->size - given_;
    if (left == 0 || room == 0) return std::size_t{0};
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, room));
    std::size_t got = 0;
    while (got < want) {
      auto n = platform::read_some(file_.get(), into + got, want - got);
      if (!n) return read_error(std::move(n).error(), *source_);
      if (*n == 0) return changed_while_read(*source_);  // shorter than when it was hashed
      got += *n;
    }
    ZW_TRY_VOID(digest_->update(std::string_view(into, got)));
    given_ += got;
    if (given_ == source_->size) ZW_TRY_VOID(finish_check());
    return got;
  }

 private:
  // Tries to read one byte past the recorded size, which catches a file that grew, and takes the
  // stamp after the last read. The digest and the file are released before the comparison, so both
  // outcomes close the file.
  Result<void> finish_check() {
    char extra = 0;
    auto more = platform::read_some(file_.get(), &extra, 1);
    if (!more) return read_error(std::move(more).error(), *source_);
    auto now = platform::stamp_now(file_.get());
    if (!now) return read_error(std::move(now).error(), *source_);
    const std::string hash = ZW_TRY(digest_->finish());
    digest_.reset();
    file_.reset();
    if (*more != 0 || !platform::same_stamp(*now, source_->stamp) || hash != source_->hash)
      return changed_while_read(*source_);
    return ok();
  }

  std::shared_ptr<const PushSource> source_;
  platform::UniqueFd file_;
  std::optional<GitBlobDigest> digest_;
  // Bytes given since the last start(); never above the size, so the subtraction in read() cannot
  // wrap.
  std::uint64_t given_ = 0;
};

}  // namespace

std::shared_ptr<PartReader> push_source_reader(std::shared_ptr<const PushSource> source) {
  return std::make_shared<SourceReader>(std::move(source));
}

// Content held in memory is returned without checks. For a source, the stamps from before and
// after the read must both match the recorded one, and then the size and hash, which also catch a
// change that left the stamps equal.
Result<std::string> push_file_bytes(const PushFile& file) {
  if (!file.source) return file.content;
  const PushSource& source = *file.source;
  auto read = platform::read_stamped(source.local);
  if (!read) return read_error(std::move(read).error(), source);
  if (!platform::same_stamp(source.stamp, read->before) || !platform::same_stamp(source.stamp, read->after))
    return changed_while_read(source);
  const std::string hash = ZW_TRY(git_blob_hash(read->bytes));
  if (read->bytes.size() != source.size || hash != source.hash) return changed_while_read(source);
  return std::move(read->bytes);
}

std::uint64_t push_part_bytes(const env::Lookup& env) {
  return cap_from(env, "ZORV_WIKI_PUSH_PART_BYTES", kDefaultPushPartBytes);
}

std::uint64_t json_upload_max_bytes(const env::Lookup& env) {
  return cap_from(env, "ZORV_WIKI_JSON_UPLOAD_MAX_BYTES", kDefaultJsonUploadMaxBytes);
}

// The file parts come last, one per file in the order given; build_push_stream relies on this to
// match readers to parts.
MultipartForm build_push_form(std::span<const PushFile> files, std::string_view message,
                              const std::optional<std::string>& branch, const Json& modes) {
  std::vector<MultipartPart> parts;
  parts.reserve(files.size() + 3);
  parts.push_back(MultipartPart{"message", std::nullopt, std::nullopt, std::string(message)});
  if (branch) parts.push_back(MultipartPart{"branch", std::nullopt, std::nullopt, *branch});
  if (has_entries(modes)) parts.push_back(MultipartPart{"modes", std::nullopt, std::nullopt, json::compact(modes)});
  for (const auto& f : files) parts.push_back(MultipartPart{"files", f.path, std::nullopt, f.content});
  return make_multipart_form(std::move(parts));
}

StreamedForm build_push_stream(std::span<const PushFile> files, std::string_view message,
                               const std::optional<std::string>& branch, const Json& modes) {
  StreamedForm out{build_push_form(files, message, branch, modes), {}};
  // Readers line up with parts by index, and the leading fields get null ones. Two files with a
  // message and a branch make 4 parts: resized to 2, then one entry per file, null where the
  // content is in memory.
  out.readers.resize(out.form.parts.size() - files.size());
  for (const auto& f : files) out.readers.push_back(f.source ? push_source_reader(f.source) : nullptr);
  return out;
}

// Encodes `content` and never opens a source, so a file on disk must be loaded into `content`
// first. Of the modes, "100755" alone is passed on.
Json push_file_json(const PushFile& file, const Json& modes) {
  Json out{{"path", file.path}, {"content", base64_encode(file.content)}, {"encoding", "base64"}};
  const Json* mode = json::find(modes, file.path);
  if (mode && mode->is_string() && mode->get_ref<const std::string&>() == "100755") out["mode"] = "100755";
  return out;
}

Json build_push_json(std::span<const PushFile> files, std::string_view message,
                     const std::optional<std::string>& branch, const Json& modes) {
  Json list = Json::array();
  for (const auto& f : files) list.push_back(push_file_json(f, modes));
  Json out{{"message", std::string(message)}, {"files", std::move(list)}};
  if (branch) out["branch"] = *branch;
  return out;
}

std::pair<std::vector<PushFile>, std::vector<PushFile>> split_text_binary(std::span<const PushFile> files) {
  std::pair<std::vector<PushFile>, std::vector<PushFile>> out;
  for (const auto& f : files) (is_text(f.content) ? out.first : out.second).push_back(f);
  return out;
}

// Sources are read one at a time and their bytes dropped after the test; the lists keep the
// entries as they came, in order. A file that changed ends the split with an error.
Result<std::pair<std::vector<PushFile>, std::vector<PushFile>>> split_text_binary_read(std::span<const PushFile> files) {
  std::pair<std::vector<PushFile>, std::vector<PushFile>> out;
  for (const auto& f : files) {
    const bool text = f.source ? is_text(ZW_TRY(push_file_bytes(f))) : is_text(f.content);
    (text ? out.first : out.second).push_back(f);
  }
  return out;
}

// The first term is the exact padded base64 length; the path counts twice, which covers
// two-character escapes. For 10 bytes and a 5-byte path: 16 + 10 + 96 = 122.
std::uint64_t push_json_estimate(const PushFile& file) {
  const std::uint64_t n = file.size();
  return 4 * ((n + 2) / 3) + 2 * static_cast<std::uint64_t>(file.path.size()) + 96;
}

// Fills batches greedily in order. With a budget of 300 and three files of 122, two go together
// (244) and the third starts a new batch. A file over the budget still gets a batch of its own, so
// callers test any_exceeds first.
std::vector<std::vector<PushFile>> split_resend_batches(std::span<const PushFile> files, std::uint64_t budget) {
  std::vector<std::vector<PushFile>> batches;
  std::uint64_t sum = 0;
  for (const auto& f : files) {
    const std::uint64_t e = push_json_estimate(f);
    if (batches.empty() || sum + e > budget) {
      batches.emplace_back();
      sum = 0;
    }
    batches.back().push_back(f);
    sum += e;
  }
  return batches;
}

// Takes the commit as plain text or as an object with `sha`; empty text counts as none.
std::optional<std::string> push_reply_commit(const Json& reply) {
  const Json* commit = json::find(reply, "commit");
  if (commit == nullptr) return std::nullopt;
  if (commit->is_string()) {
    const auto& text = commit->get_ref<const std::string&>();
    if (text.empty()) return std::nullopt;
    return text;
  }
  if (commit->is_object()) return json::string_field(*commit, "sha");
  return std::nullopt;
}

namespace {

// Gives back the first reply when it is no block, or when a file is too large for the JSON resend.
// Otherwise the first refused resend is returned at once, and requests accepted before it are not
// undone.
Result<JsonReply> upload_repo_files_to(const ApiClient& client, ApiPath path, std::span<const PushFile> files,
                                       std::string_view message, const std::optional<std::string>& branch,
                                       const Json& modes, const env::Lookup& env) {
  JsonReply first = ZW_TRY(post_streamed_form(client, path, build_push_stream(files, message, branch, modes)));
  if (!hints::is_firewall_block(first.status, first.body)) return first;

  // The firewall took the form for an attack: text files go again as JSON, binaries as a form.
  const std::uint64_t cap = json_upload_max_bytes(env);
  const std::uint64_t overhead =
      2 * static_cast<std::uint64_t>(message.size()) + (branch ? 2 * static_cast<std::uint64_t>(branch->size()) : 0) +
      256;
  // The guard keeps the unsigned subtraction from wrapping. A budget of 0 rejects any text file,
  // since an estimate is at least 96.
  const std::uint64_t budget = cap > overhead ? cap - overhead : 0;
  auto [text, binary] = ZW_TRY(split_text_binary_read(files));
  if (any_exceeds(text, budget)) return first;

  std::uint64_t count = 0;
  std::optional<Json> last;
  std::vector<PushFile> rest = std::move(text);
  if (!binary.empty()) {
    // Counts the text batches plus this form, so two batches make it "(1/3)".
    const std::uint64_t total = split_resend_batches(rest, budget).size() + 1;
    JsonReply sent =
        ZW_TRY(post_streamed_form(client, path, build_push_stream(binary, numbered(message, 1, total), branch, modes)));
    if (is_2xx(sent.status)) {
      count = 1;
      last = std::move(sent.body);
    } else if (hints::is_firewall_block(sent.status, sent.body)) {
      // Both forms were blocked, so no request has succeeded yet and the first reply still
      // describes the whole upload.
      if (any_exceeds(binary, budget)) return first;
      for (auto& b : binary) rest.push_back(std::move(b));
    } else {
      return sent;
    }
  }
  // Split again because `rest` may now hold the binaries too. If their form was accepted,
  // numbering goes on at 2; if not, it starts again at 1 with a new total.
  const auto batches = split_resend_batches(rest, budget);
  const std::uint64_t total = batches.size() + count;
  for (const auto& listed : batches) {
    // Each batch is read only when it goes, so the resend holds one request's files at a time.
    std::vector<PushFile> batch;
    batch.reserve(listed.size());
    // Loads the bytes into `content` for push_file_json and repeats the change checks, so a file
    // altered since the split stops the resend here.
    for (const auto& f : listed) batch.push_back(PushFile{f.path, ZW_TRY(push_file_bytes(f))});
    JsonReply sent = ZW_TRY(client.request("POST", path, build_push_json(batch, numbered(message, count + 1, total), branch, modes)));
    if (!is_2xx(sent.status)) return sent;
    ++count;
    last = std::move(sent.body);
  }
  // The result carries the last accepted reply's body, with status 200 whichever 2xx came back,
  // and the number of accepted requests. Without files it is an object holding a count of 0.
  Json result = last ? std::move(*last) : Json::object();
  if (result.is_object()) result["_firewall_resent"] = count;
  return JsonReply{200, std::move(result)};
}

}  // namespace

Result<JsonReply> upload_repo_files(const ApiClient& client, const PathSegment& page,
                                    std::span<const PushFile> files, std::string_view message,
                                    const std::optional<std::string>& branch, const Json& modes,
                                    const env::Lookup& env) {
  const RequestPath path = ZW_TRY(request_path("POST", {"/api/pages/", page, "/files"}));
  return upload_repo_files_to(client, path, files, message, branch, modes, env);
}

}  // namespace zw
