#pragma once
// `page thumbnail`: the fan-out of the fetches, the files the pictures are saved in, the rows
// and problem lines, and the size read from a picture's first bytes.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "client/api_client.h"
#include "commands/page/page_args.h"
#include "commands/page/thumbnail_fetch.h"
#include "platform/clock.h"
#include "support/error.h"
#include "support/hint.h"
#include "support/json.h"

namespace zw::page {

struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PictureSize&) const = default;
};

// The width and height of a PNG, WebP (lossy, lossless, extended) or JPEG; nothing for any other
// format or a header cut short. Every byte read is bounds-checked and the JPEG scan only moves on.
std::optional<PictureSize> picture_size(std::string_view bytes);

// The file name of a picture without its extension: the slug, or owner-slug for a long name,
// with "\\" and ":" made "-"; "thumbnail" when that is empty, "." or "..", or holds a control
// character.
std::string thumbnail_file_stem(std::string_view reference, bool long_name);

struct SavedThumbnail {
  std::string line;
  Json row;
};

// Saves one picture (or, with `url`, only reports its URL). `taken` holds the lower-cased
// destinations of the earlier rows: a name already among them gets "-2", "-3", ... before its
// extension, so no row overwrites another's file.
Result<SavedThumbnail> save_thumbnail(const ThumbnailFetched& fetched, const std::optional<std::string>& out,
                                      bool into_folder, bool long_name, bool url, std::set<std::string>& taken);

Hint thumbnails_unavailable_hint(std::string_view reference);
Hints thumbnail_url_note(bool url);

// The whole command and its exit status: OUT_NOT_A_FOLDER ends it with 2, a missing route and a
// crashed fetch with 1, and so do pages that could not be read, after the "ok" result.
Result<int> run_page_thumbnail(const Thumbnail& args, const ApiClient& client, platform::Clock& clock);
Result<int> run_page_thumbnail(const Thumbnail& args, const ApiClient& client);

}  // namespace zw::page
