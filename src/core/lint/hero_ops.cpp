#include "core/lint/hero_ops.h"

#include <fmt/core.h>

#include "core/lint/lint.h"
#include "core/lint/rules.h"
#include "core/package_files/package_files.h"
#include "platform/fd.h"
#include "platform/unicode.h"
#include "support/json_util.h"
#include "support/utf8.h"

namespace zw {

namespace {

bool is_hero_image_name(std::string_view lower) {
  if (lower.find("hero") == std::string_view::npos) return false;
  for (std::string_view ext : {".png", ".jpg", ".jpeg", ".webp"})
    if (lower.ends_with(ext)) return true;
  return false;
}

// The system's reason alone, without the "writing {path}: " heads the write put before it.
std::string failure_reason(const Error& e) {
  std::string_view r = e.innermost();
  if (r.starts_with("writing ") || r.starts_with("flushing ")) {
    std::size_t colon = r.rfind(": ");
    if (colon != std::string_view::npos) r.remove_prefix(colon + 2);
  }
  return std::string(r);
}

}  // namespace

std::optional<std::string> find_hero_image(const std::filesystem::path& dir) {
  for (std::string_view folder : {"docs", "screenshots", "."}) {
    auto names = list_folder_names(folder == "." ? dir : dir / std::string(folder));
    if (!names) continue;
    for (const auto& raw : *names) {
      std::string name = utf8::to_lower(utf8::decode_lossy(raw));
      if (!is_hero_image_name(name)) continue;
      return folder == "." ? name : fmt::format("{}/{}", folder, name);
    }
  }
  return std::nullopt;
}

Result<std::optional<std::string>> rewrite_billboard_hero(const std::filesystem::path& dir) {
  return rewrite_billboard_hero(dir, platform::AtomicWriteOptions{});
}

Result<std::optional<std::string>> rewrite_billboard_hero(const std::filesystem::path& dir,
                                                          const platform::AtomicWriteOptions& write_options) {
  // Only a package.json inside the package is read or written (a link may point within it).
  auto real = resolve_package_file(dir, "package.json");
  if (!real) return std::optional<std::string>{};
  auto text = platform::read_regular_file(*real, kLintReadLimit);
  if (!text) return std::optional<std::string>{};
  // The user's own file: every number and key it holds is written back as it came.
  auto doc = json::parse_user_file(*text);
  if (!doc || !doc->is_object()) return std::optional<std::string>{};
  auto hero = doc->find("hero");
  if (hero == doc->end() || !hero->is_object() || hero->contains("path")) return std::optional<std::string>{};
  if (!hero->contains("headline") && !hero->contains("subhead") && !hero->contains("screenshot"))
    return std::optional<std::string>{};
  auto shot = hero->find("screenshot");
  std::string image = shot != hero->end() && shot->is_string() ? shot->get<std::string>() : "docs/hero.png";
  Json replaced = Json::object();
  replaced["type"] = "image";
  replaced["path"] = image;
  *hero = std::move(replaced);
  std::string bytes = json::pretty_user_file(*doc) + "\n";
  // Written through the package's own name, so a linked package.json stays a link.
  std::filesystem::path target = dir / "package.json";
  if (auto w = platform::write_file_atomic(target, bytes, write_options); !w)
    return Error::format("writing {}: {}", platform::path_text(target), failure_reason(w.error()));
  return std::optional<std::string>{
      fmt::format("package.json: billboard hero rewritten to the image shape (path: {})", image)};
}

}  // namespace zw
