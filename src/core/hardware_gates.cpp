/*
 * Judges hardware pages from values passed in: JSON for visibility and hero path, leading bytes
 * for the picture, board text for machine pins. For a hero, hero_image_path picks the relative
 * path, read_file_head fetches the 24 bytes that check_hero_png needs, and
 * hero_aspect_within_tolerance settles the ratio. molecule_evidence runs board files through
 * find_machine_pins and falls back on a page tag. The functions keep no state between calls except
 * the two compiled patterns, each built on first use.
 */
#include "core/hardware_gates.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include <re2/re2.h>

#include "platform/fd.h"
#include "support/json_util.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw {

namespace {

// Unicode White_Space as the members of an RE2 class (RE2's own \s is ASCII only).
#define ZW_WS "\\t\\n\\x0B\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}"

// \((?:fp_text\s+reference|property\s+"Reference")\s+"?(MP[1-4])"?[\s)]
const re2::RE2& kicad_machine_pin_re() {
  // The class after the optional quote demands white space or a closing bracket, so MP12 is not
  // taken for MP1. The single group is what find_machine_pins collects.
  static const re2::RE2 re("\\((?:fp_text[" ZW_WS "]+reference|property[" ZW_WS "]+\"Reference\")[" ZW_WS
                           "]+\"?(MP[1-4])\"?[" ZW_WS ")]");
  return re;
}

// <element\s+name="(MP[1-4])"
const re2::RE2& eagle_machine_pin_re() {
  static const re2::RE2 re("<element[" ZW_WS "]+name=\"(MP[1-4])\"");
  return re;
}

#undef ZW_WS

bool is_null_or_absent(const Json& obj, std::string_view key) {
  auto it = obj.find(key);
  return it == obj.end() || it->is_null();
}

// The caller must have checked that at + 4 bytes exist. Going through unsigned char stops a byte
// such as 0x80 from being sign-extended over the higher ones; 00 00 06 40 gives 1600.
std::uint32_t be32(std::string_view b, std::size_t at) {
  auto u = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])); };
  return (u(0) << 24) | (u(1) << 16) | (u(2) << 8) | u(3);
}

}  // namespace

// Takes a page or a reply holding one under "page". A string visibility decides alone, and
// anything but exactly "public" is private; without one, the page is public only if org_id and
// org_name are both null or missing.
bool page_is_public(const Json& value) {
  const Json* v = &value;
  if (value.is_object()) {
    auto page = value.find("page");
    if (page != value.end()) v = &*page;
  }
  if (!v->is_object()) return true;
  auto vis = v->find("visibility");
  if (vis != v->end() && vis->is_string()) return vis->get_ref<const std::string&>() == "public";
  return is_null_or_absent(*v, "org_id") && is_null_or_absent(*v, "org_name");
}

// The manifest outranks the page, and the page outranks the organisation default. An unrecognised
// value falls through to the next source. " Private " in the manifest gives false even for a
// public page, while the page's value is compared exactly, so "Public" there decides nothing.
bool publish_is_public(const std::optional<std::string>& manifest_visibility,
                       const std::optional<std::string>& page_visibility, bool manifest_names_org) {
  if (manifest_visibility) {
    std::string m = ascii_lower(utf8::trim(*manifest_visibility));
    if (m == "private") return false;
    if (m == "public") return true;
  }
  if (page_visibility) {
    if (*page_visibility == "public") return true;
    if (*page_visibility == "private") return false;
  }
  return !manifest_names_org;
}

bool is_molecule_kind(const std::optional<std::string>& kind) {
  return kind && ascii_lower(utf8::trim(*kind)) == "molecule";
}

bool is_glb_name(std::string_view name) { return ascii_lower(name).ends_with(".glb"); }

bool has_glb_file(std::span<const std::string> paths) {
  return std::any_of(paths.begin(), paths.end(), [](const std::string& p) { return is_glb_name(p); });
}

std::optional<std::string> hero_image_path(const Json& hero) {
  if (!hero.is_object()) return std::nullopt;
  std::optional<std::string> path;
  auto type = hero.find("type");
  // A billboard is judged by its screenshot alone, with no fallback to path or image.
  if (type != hero.end() && type->is_string() && type->get_ref<const std::string&>() == "billboard") {
    path = json::non_empty_string_field(hero, "screenshot");
  } else {
    path = json::non_empty_string_field(hero, "path");
    if (!path) path = json::non_empty_string_field(hero, "image");
  }
  if (!path) return std::nullopt;
  // Works on a view of *path, copied out before path goes away; "././a.png" becomes "a.png".
  std::string_view p = *path;
  while (p.starts_with("./")) p.remove_prefix(2);
  return std::string(p);
}

std::optional<std::string> read_file_head(const std::filesystem::path& path) {
  // Only a regular file is read; anything else in the hero's place (a FIFO, a device, a folder)
  // reads as empty, so it is never waited on and fails the picture checks.
  Result<platform::OpenedFile> opened = platform::open_regular_file(path);
  if (!opened) return opened.error().sys_errno() == 0 ? std::optional<std::string>("") : std::nullopt;
  // 24 bytes reach just to the end of the PNG height: signature 8, chunk length 4, chunk type 4,
  // width 4, height 4.
  Result<std::string> head = platform::read_at_most(*opened, 24);
  if (!head) return std::nullopt;
  return std::move(*head);
}

bool hero_aspect_within_tolerance(std::uint32_t width, std::uint32_t height) {
  // |w/h - 8/5| <= 3/100, both ends inclusive, in whole numbers: |500 w - 800 h| <= 15 h. Doubles
  // put 1.57 a hair outside the tolerance and 1.63 inside.
  if (height == 0) return false;
  // Signed 64-bit, since the difference may be negative and the products outgrow 32 bits.
  // 1630x1000 gives 815000 - 800000 = 15000, exactly the limit; 1631x1000 gives 15500 and fails.
  const std::int64_t off = 500 * static_cast<std::int64_t>(width) - 800 * static_cast<std::int64_t>(height);
  return (off < 0 ? -off : off) <= 15 * static_cast<std::int64_t>(height);
}

HeroImageCheck check_hero_png(std::string_view b) {
  static constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
  HeroImageCheck c;
  // The size test must come first: it covers the substr calls here and both be32 reads below. A
  // failure returns the default NotPng with zero sizes.
  if (b.size() < 24 || b.substr(0, 8) != kSignature || b.substr(12, 4) != "IHDR") return c;
  c.width = be32(b, 16);
  c.height = be32(b, 20);
  // A zero height skips the division and still ends as BadDimensions, because the tolerance check
  // rejects it.
  double aspect = c.height == 0 ? 0.0 : static_cast<double>(c.width) / static_cast<double>(c.height);
  if (c.width < HERO_MIN_WIDTH || !hero_aspect_within_tolerance(c.width, c.height)) {
    c.kind = HeroImageCheck::Kind::BadDimensions;
    c.aspect = std::round(aspect * 1000.0) / 1000.0;  // halves away from zero
  } else {
    c.kind = HeroImageCheck::Kind::Ok;
  }
  return c;
}

std::vector<std::string> find_machine_pins(std::string_view file_name, std::string_view text) {
  std::string lower = ascii_lower(file_name);
  const re2::RE2* re = nullptr;
  if (lower.ends_with(".kicad_pcb")) {
    re = &kicad_machine_pin_re();
  } else if (lower.ends_with(".brd")) {
    re = &eagle_machine_pin_re();
  } else {
    return {};
  }
  std::vector<std::string> names;
  re2::StringPiece input(text.data(), text.size());
  std::string name;
  while (re2::RE2::FindAndConsume(&input, *re, &name)) names.push_back(name);
  // unique drops only neighbouring repeats, so the sort has to precede it: MP2, MP1, MP2 becomes
  // MP1, MP2.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// Pins on a board win over a tag: a tag is only remembered, and reported once no file has given
// pins, whatever the order of the files.
std::optional<std::string> molecule_evidence(std::span<const GateFile> files) {
  bool tag_seen = false;
  for (const auto& f : files) {
    std::size_t slash = f.path.rfind('/');
    std::string_view name = slash == std::string::npos ? std::string_view(f.path) : std::string_view(f.path).substr(slash + 1);
    if (name == "page.json" || name == "package.json") {
      auto doc = json::parse(f.content);
      if (!doc || !doc->is_object()) continue;
      auto tags = doc->find("tags");
      if (tags == doc->end() || !tags->is_array()) continue;
      for (const auto& t : *tags)
        if (t.is_string() && ascii_lower(t.get_ref<const std::string&>()) == "molecule") tag_seen = true;
      continue;
    }
    std::string lower = ascii_lower(name);
    if (!lower.ends_with(".kicad_pcb") && !lower.ends_with(".brd")) continue;
    auto pins = find_machine_pins(name, utf8::decode_lossy(f.content));
    // The names are distinct, so MP1 placed twice counts once and is not enough.
    if (pins.size() >= 2) {
      return fmt::format("{} has Zorv machine pins ({})", name, join(pins, ", "));
    }
  }
  if (tag_seen) return std::string("this page carries the tag molecule");
  return std::nullopt;
}

}  // namespace zw
