#pragma once
// The hero operations of the package linter and `pkg lint --fix`: finding an undeclared hero
// image, and turning a composed-billboard hero into the image shape.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/atomic_write.h"
#include "support/error.h"

namespace zw {

// The first image in docs/, screenshots/ and then the package root (names sorted by their bytes,
// lossily decoded, lower-cased) whose name holds "hero" and ends in .png, .jpg, .jpeg or .webp:
// "docs/{name}", "screenshots/{name}" or the name alone, in its lower-cased form.
std::optional<std::string> find_hero_image(const std::filesystem::path& dir);

// Rewrites a billboard `hero` of the package's package.json to {"type": "image", "path": ...},
// keeping every other key in place, and returns the message for the fix list. Nothing when there
// is nothing to rewrite (no readable JSON object, no billboard hero); an error only when the
// rewrite itself fails, the file then left as it was.
Result<std::optional<std::string>> rewrite_billboard_hero(const std::filesystem::path& dir);
// The same with the write's options (a seam for tests that make the write fail).
Result<std::optional<std::string>> rewrite_billboard_hero(const std::filesystem::path& dir,
                                                          const platform::AtomicWriteOptions& write_options);

}  // namespace zw
