/*
 * Saves the thumbnails of one or more pages to files, or reports their URLs, and prints what
 * became of each page. The references are cleaned and fetched in parallel into slots that follow
 * the order of the list. The slots are then handled one after another, so file names and output do
 * not depend on which fetch ended first. A set of taken names is shared by the saves of one run to
 * keep the files apart. With a single page a failure ends the command, while with several it
 * becomes a row and the rest go on.
 */
#include "commands/page/thumbnail.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <vector>

#include <fmt/core.h>

#include "client/page_ref.h"
#include "hints/hints.h"
#include "output/output.h"
#include "platform/atomic_write.h"
#include "platform/unicode.h"
#include "support/error_context.h"
#include "support/parallel.h"
#include "support/process_settings.h"
#include "support/safe_name.h"
#include "support/utf8.h"

namespace zw::page {

namespace {

// The methods at, be16 and be32 check nothing themselves, so the caller must first show with has
// that the bytes exist; text_at makes its own check. The cast to unsigned char makes byte 0xFF
// read as 255, not as a negative number.
struct Bytes {
  std::string_view b;
  bool has(std::size_t n) const { return b.size() >= n; }  // bytes [0, n) exist
  std::uint32_t at(std::size_t i) const { return static_cast<unsigned char>(b[i]); }
  // The high byte comes first: 0x01 0x2C gives 256 + 44 = 300.
  std::uint32_t be16(std::size_t i) const { return at(i) << 8 | at(i + 1); }
  std::uint32_t be32(std::size_t i) const { return be16(i) << 16 | be16(i + 2); }
  bool text_at(std::size_t i, std::string_view t) const { return has(i + t.size()) && b.substr(i, t.size()) == t; }
};

// Needs at least 30 bytes, which picture_size checks before the call; the highest index read here
// is 29.
std::optional<PictureSize> webp_size(const Bytes& p) {
  if (!p.text_at(8, "WEBP") || !p.text_at(12, "VP8")) return std::nullopt;
  // The fourth character of the chunk tag tells the lossy (space), lossless (L) and extended (X)
  // layouts apart, and each stores the size differently.
  switch (p.b[15]) {
    case ' ':
      if (p.at(23) != 0x9D || p.at(24) != 0x01 || p.at(25) != 0x2A) return std::nullopt;
      // Each side is 14 bits, low byte first, and the mask drops the two scaling bits above them.
      // Bytes 0x80 0x02 give 128 + 512 = 640.
      return PictureSize{(p.at(26) + 256 * p.at(27)) & 0x3FFF, (p.at(28) + 256 * p.at(29)) & 0x3FFF};
    case 'L':
      if (p.at(20) != 0x2F) return std::nullopt;
      // Width minus one and height minus one are packed as two 14-bit numbers, so byte 22 is
      // shared: its low 6 bits end the width and its top 2 begin the height. Bytes 0x2B 0xC1 0x31
      // 0x00 give 1 + 43 + 256 = 300 wide and 1 + (0x31C1 >> 6) = 200 high.
      return PictureSize{1 + (p.at(21) + 256 * (p.at(22) & 0x3F)),
                         1 + (((p.at(22) + 256 * p.at(23) + 65536 * p.at(24)) >> 6) & 0x3FFF)};
    case 'X':
      // Each side is stored minus one in 24 bits, low byte first: 0x7F 0x07 0x00 gives 1 + 127 +
      // 1792 = 1920.
      return PictureSize{1 + (p.at(24) + 256 * p.at(25) + 65536 * p.at(26)),
                         1 + (p.at(27) + 256 * p.at(28) + 65536 * p.at(29))};
    default:
      return std::nullopt;
  }
}

// Walks the segments from just after the two-byte start marker until a frame header gives the
// size. Each pass returns or moves i forward, so the loop ends on damaged input too.
std::optional<PictureSize> jpeg_size(const Bytes& p) {
  std::size_t i = 2;
  while (i < p.b.size()) {
    if (p.at(i) != 0xFF || !p.has(i + 2)) return std::nullopt;
    const std::uint32_t m = p.at(i + 1);
    // Extra 0xFF bytes may pad the space before a marker. Stepping by one makes the last of them
    // the marker's prefix.
    if (m == 0xFF) {
      ++i;
      continue;
    }
    // 0xC0 to 0xCF are frame headers, except 0xC4 (Huffman tables), 0xC8 (reserved) and 0xCC
    // (arithmetic coding setup), which carry no picture size.
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      if (!p.has(i + 9)) return std::nullopt;
      // Height is stored before width, after the marker, the length and one precision byte. The
      // last byte read is i + 8, hence the check for i + 9.
      return PictureSize{p.be16(i + 7), p.be16(i + 5)};
    }
    if (!p.has(i + 4)) return std::nullopt;
    // The stored length counts its own two bytes but not the two of the marker, so a length of 16
    // moves i by 18. A length that runs past the end stops the loop and yields no size.
    i += 2 + p.be16(i + 2);
  }
  return std::nullopt;
}

}  // namespace

// Chooses the reader by signature. The length tests cover the fixed offsets read for PNG (up to
// 23) and WebP (up to 29), while jpeg_size checks as it goes.
std::optional<PictureSize> picture_size(std::string_view bytes) {
  const Bytes p{bytes};
  if (p.has(24) && p.text_at(0, "\x89PNG\r\n\x1A\n") && p.text_at(12, "IHDR"))
    return PictureSize{p.be32(16), p.be32(20)};
  if (p.has(30) && p.text_at(0, "RIFF")) return webp_size(p);
  if (p.has(3) && p.at(0) == 0xFF && p.at(1) == 0xD8 && !p.text_at(0, "RIFF")) return jpeg_size(p);
  return std::nullopt;
}

namespace {

constexpr std::size_t kThumbnailWorkers = 6;

std::string_view after_last_slash(std::string_view reference) {
  const auto slash = reference.rfind('/');
  return slash == std::string_view::npos ? reference : reference.substr(slash + 1);
}

// The pointer to member lets one function serve both sides. An unknown size becomes JSON null, so
// the row of a saved file still has both keys.
Json size_value(const std::optional<PictureSize>& size, std::uint32_t PictureSize::*field) {
  return size ? Json((*size).*field) : Json(nullptr);
}

// The reference list: trimmed of white space, then of outer '/', duplicates dropped.
std::vector<std::string> reference_list(const std::vector<std::string>& given) {
  std::vector<std::string> list;
  std::set<std::string> seen;
  for (const auto& raw : given) {
    const std::string_view ref = trim_outer_slashes(utf8::trim(raw));
    // The first occurrence keeps its place: "a/b", "/a/b/", "c" becomes "a/b", "c". The comparison
    // is case-sensitive.
    if (seen.insert(std::string(ref)).second) list.emplace_back(ref);
  }
  return list;
}

std::string failed_text(const Json& body) {
  const auto* error = body.is_object() && body.contains("error") ? &body["error"] : nullptr;
  return error && error->is_string() ? error->get<std::string>() : "the wiki refused the request";
}

}  // namespace

std::string thumbnail_file_stem(std::string_view reference, bool long_name) {
  std::string name(long_name ? reference : after_last_slash(reference));
  // Separators are replaced before the name is tested, so a long name such as "a/b" becomes the
  // single file name "a-b" and not a folder with a file in it.
  for (char& c : name)
    if (c == '/' || c == '\\' || c == ':') c = '-';
  // An over-long name is kept so that writing it fails with a clear error (no file system takes it).
  const std::string_view tested = name.size() > 255 ? std::string_view(name).substr(0, 255) : std::string_view(name);
  if (!is_safe_name(tested)) return "thumbnail";
  return name;
}

Result<SavedThumbnail> save_thumbnail(const ThumbnailFetched& fetched, const std::optional<std::string>& out,
                                      bool into_folder, bool long_name, bool url, std::set<std::string>& taken) {
  namespace fs = std::filesystem;
  // Nothing is written in this mode and taken is left alone. The printed line is the bare URL.
  if (url) {
    Json row = Json::object();
    row["reference"] = fetched.reference;
    row["url"] = fetched.url;
    row["kind"] = fetched.kind;
    return SavedThumbnail{fetched.url, std::move(row)};
  }
  // fetch_page_thumbnail already turns away downloads whose type has no extension, so "bin" only
  // serves a caller that passes something else.
  const std::string extension = image_extension(fetched.content_type).value_or("bin");
  const std::string stem = thumbnail_file_stem(fetched.reference, long_name);

  std::error_code ec;
  // With no out the file goes to the current folder. "pics/" is a folder even if it does not exist
  // yet, and "pics" is one if it exists or into_folder is set. Otherwise out is the exact file
  // name, and its extension is not adapted to the picture. The error_code overload makes a path
  // that cannot be examined count as no folder instead of throwing.
  const bool joined = !out || into_folder || out->ends_with('/') || fs::is_directory(*out, ec);
  const fs::path folder = out && joined ? fs::path(*out) : fs::path();
  fs::path destination = out && !joined ? fs::path(*out) : folder / fmt::format("{}.{}", stem, extension);
  if (joined) {
    // If "logo.png" and "logo-2.png" are taken, the next one becomes "logo-3.png". Comparing in
    // lower case keeps "Logo.png" and "logo.png" apart on file systems that ignore case. Only
    // names from this run are checked, not files already on disk.
    for (int n = 2; taken.contains(utf8::to_lower(destination.string())); ++n)
      destination = folder / fmt::format("{}-{}.{}", stem, n, extension);
  }
  // The name is reserved before the write, so it stays taken even if the write fails.
  taken.insert(utf8::to_lower(destination.string()));

  // A bare file name has an empty parent, and then there is no folder to create.
  if (const fs::path parent = destination.parent_path(); !parent.empty())
    ZW_TRY_VOID(platform::create_folders(parent).context("creating {}", parent.string()));
  platform::AtomicWriteOptions options;
  options.replace_links = true;  // the name may come from the wiki: a link there is not followed
  ZW_TRY_VOID(platform::write_file_atomic(destination, fetched.bytes, options));

  // The size is only reported. A picture whose header is not understood is saved all the same,
  // with the size left out of the line and null in the row.
  const auto size = picture_size(fetched.bytes);
  const std::string size_text = size ? fmt::format("{} x {}, ", size->width, size->height) : std::string();
  std::string line = fmt::format("{}  {} ({}{}, {} bytes)  {}", fetched.reference, fetched.kind, size_text,
                                 extension, fetched.bytes.size(), destination.string());
  Json row = Json::object();
  row["reference"] = fetched.reference;
  row["file"] = destination.string();
  row["kind"] = fetched.kind;
  row["url"] = fetched.url;
  row["content_type"] = fetched.content_type;
  row["bytes"] = fetched.bytes.size();
  row["width"] = size_value(size, &PictureSize::width);
  row["height"] = size_value(size, &PictureSize::height);
  return SavedThumbnail{std::move(line), std::move(row)};
}

Hint thumbnails_unavailable_hint(std::string_view reference) {
  Hint hint = hints::make_error_hint("THUMBNAILS_UNAVAILABLE", "this wiki does not have page thumbnails yet");
  hint = hints::add_hint_action(std::move(hint), "the page's own hero, when it has one, is under `hero` in its stats");
  return hints::add_hint_cmd_owned(std::move(hint),
                                   fmt::format("zorv-wiki page stats {}", hints::quote_cmd_value(reference)));
}

Hints thumbnail_url_note(bool url) {
  if (!url) return {};
  return {hints::make_info_hint("THUMBNAIL_URL",
                                "the URL is for the picture as it is now: ask again when you need it rather than "
                                "storing it. A private page's URL needs your token")};
}

Result<int> run_page_thumbnail(const Thumbnail& args, const ApiClient& client, platform::Clock& clock) {
  if (args.out && args.out->empty())
    return Error("-o/--out: the path is empty; give a file, or a folder (existing, or ending in /). Nothing was sent.");
  const std::vector<std::string> references = reference_list(args.references);
  const std::size_t count = references.size();
  // Counted after duplicates are dropped, so one page given twice takes the single-page path,
  // where -o may name a file.
  const bool several = count > 1;

  if (several && args.out) {
    std::error_code ec;
    // Tested before the fan-out, so no request is spent on a run that could not save. A path that
    // does not exist yet passes and is later created as a folder.
    if (std::filesystem::is_regular_file(*args.out, ec)) {
      Json data = Json::object();
      data["out"] = *args.out;
      return output::failure(
          std::move(data),
          {hints::make_error_hint("OUT_NOT_A_FOLDER",
                                  fmt::format("{} is a file; several pages need a folder for -o", *args.out))},
          2);
    }
  }

  // The code after the fan-out reads each slot without testing it. That holds because a result
  // either fills its slot or sets end, and a set end returns first.
  std::vector<std::optional<ThumbnailOutcome>> slots(count);
  // The first end stops the run: the fetches not begun are not sent and later results are dropped.
  std::optional<Error> end;
  // Atomic because the fetching lambda reads it while the result callback may be setting it.
  std::atomic<bool> ending = false;
  parallel_for_each(
      references, kThumbnailWorkers,
      [&](const std::string& reference) -> ThumbnailOutcome {
        // This empty failure is never shown: ending is set only after end, and the callback drops
        // results once end is set.
        if (ending) return ThumbnailFailed{reference, ""};
        return fetch_page_thumbnail(client, reference, args.square, args.url, clock);
      },
      [&](std::size_t index, Result<ThumbnailOutcome> result) {
        if (end) return;
        if (!result) {
          end = std::move(result).error();
          end->push_context("a thumbnail request stopped early");
          ending = true;
          return;
        }
        // A 404 or 405 can mean a missing page or a wiki without this route, and the reply body
        // helps tell them apart. A missing route would hit the other pages too, so it ends the run
        // with one error instead of a row per page.
        if (const auto* refused = std::get_if<ThumbnailRefused>(&*result);
            refused && (refused->status == 404 || refused->status == 405) &&
            hints::is_missing_endpoint(refused->status, refused->body)) {
          Json data = Json::object();
          data["http_status"] = refused->status;
          data["response"] = refused->body;
          end = output::failure(std::move(data), {thumbnails_unavailable_hint(refused->reference)});
          ending = true;
          return;
        }
        slots[index] = std::move(*result);
      });
  if (end) return std::move(*end);

  std::set<std::string> taken;
  if (!several) {
    const ThumbnailOutcome& outcome = *slots.front();
    if (const auto* refused = std::get_if<ThumbnailRefused>(&outcome))
      return output::http_failure_for_ref(refused->status, refused->body, refused->reference);
    if (const auto* failed = std::get_if<ThumbnailFailed>(&outcome)) return Error(failed->message);
    // Here a failed save ends the command with its error, unlike in the loop for several pages.
    auto saved = ZW_TRY(save_thumbnail(std::get<ThumbnailFetched>(outcome), args.out, false, false, args.url, taken));
    output::print_ok_lines({saved.line}, std::move(saved.row), thumbnail_url_note(args.url));
    return 0;
  }

  // Counts the slugs without regard to case. If "a/logo" and "b/Logo" were both fetched, the count
  // is 2 and both get long names, "a-logo" and "b-Logo". Pages without a fetched picture do not
  // count, so they do not lengthen another page's name.
  std::map<std::string, int> slug_uses;
  for (const auto& slot : slots)
    if (const auto* fetched = std::get_if<ThumbnailFetched>(&*slot))
      ++slug_uses[utf8::to_lower(after_last_slash(fetched->reference))];

  std::vector<std::string> saved_lines;
  std::vector<std::string> problem_lines;
  Json rows = Json::array();
  std::size_t no_picture = 0;
  std::size_t failed = 0;
  std::size_t not_saved = 0;
  for (const auto& slot : slots) {
    if (const auto* fetched = std::get_if<ThumbnailFetched>(&*slot)) {
      const bool long_name = slug_uses[utf8::to_lower(after_last_slash(fetched->reference))] > 1;
      auto saved = save_thumbnail(*fetched, args.out, true, long_name, args.url, taken);
      if (!saved) {
        // One picture that could not be saved is that page's failure; the others still go.
        ++failed;
        ++not_saved;
        const std::string error = saved.error().text();
        problem_lines.push_back(fmt::format("{}  failed: {}", fetched->reference, error));
        Json row = Json::object();
        row["reference"] = fetched->reference;
        row["error"] = error;
        rows.push_back(std::move(row));
        continue;
      }
      saved_lines.push_back(std::move(saved->line));
      rows.push_back(std::move(saved->row));
    } else if (const auto* refused = std::get_if<ThumbnailRefused>(&*slot)) {
      const std::string error = failed_text(refused->body);
      const Json* code = refused->body.is_object() && refused->body.contains("code") ? &refused->body["code"] : nullptr;
      const bool has_code = code && code->is_string();
      // A page that has no picture is not a failure: it gets its own count and leaves the exit
      // status at 0.
      if (has_code && code->get<std::string>() == "THUMBNAIL_NONE") {
        ++no_picture;
        problem_lines.push_back(fmt::format("{}  no picture: {}", refused->reference, error));
      } else {
        ++failed;
        problem_lines.push_back(fmt::format("{}  failed: {}", refused->reference, error));
      }
      Json row = Json::object();
      row["reference"] = refused->reference;
      row["error"] = error;
      row["code"] = has_code ? *code : Json(nullptr);
      row["http_status"] = refused->status;
      rows.push_back(std::move(row));
    } else {
      const auto& failure = std::get<ThumbnailFailed>(*slot);
      ++failed;
      problem_lines.push_back(fmt::format("{}  failed: {}", failure.reference, failure.message));
      Json row = Json::object();
      row["reference"] = failure.reference;
      row["error"] = failure.message;
      rows.push_back(std::move(row));
    }
  }

  std::vector<std::string> lines = std::move(saved_lines);
  // With args.url the result lines hold URLs alone, so problems go through the process printer.
  // JSON mode needs no such lines, as the rows carry the errors.
  if (!args.url) {
    lines.insert(lines.end(), problem_lines.begin(), problem_lines.end());
  } else if (!settings::json_mode()) {
    auto printer = output::process_printer();
    for (const auto& problem : problem_lines) printer.line(problem, true);
  }

  Hints hints = thumbnail_url_note(args.url);
  if (no_picture > 0)
    hints.push_back(hints::make_info_hint(
        "THUMBNAIL_NONE",
        fmt::format("{} of {} pages have no {}", no_picture, count, args.square ? "square thumbnail" : "picture")));
  if (failed > 0)
    hints.push_back(hints::make_warn_hint(
        "THUMBNAILS_FAILED", fmt::format("{} of {} pages could not be {}; the others are done", failed, count,
                                          not_saved > 0 ? "read or saved" : "read")));

  Json data = Json::object();
  // The count must be read before the next statement moves the rows away.
  data["count"] = rows.size();
  data["thumbnails"] = std::move(rows);
  output::print_ok_lines(lines, std::move(data), std::move(hints));
  // The result is printed even when some pages failed; the exit status is what reports it.
  return failed > 0 ? 1 : 0;
}

Result<int> run_page_thumbnail(const Thumbnail& args, const ApiClient& client) {
  return run_page_thumbnail(args, client, platform::system_clock());
}

}  // namespace zw::page
