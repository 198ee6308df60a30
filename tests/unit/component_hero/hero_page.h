#pragma once
// A component page folder for the hero's builder, pipeline and verification tests: page.json
// with eight pins, package.json, the KiCad 6 SOIC-8 and a box model seated on its pads.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/temp.h"
#include "support/hero_fixtures.h"
#include "support/json.h"
#include "support/json_util.h"

namespace zw::hero::test_page {

namespace fs = std::filesystem;

inline constexpr std::string_view kVersion = "9.9.9-test";

// Pin numbers as texts and as JSON numbers.
inline Json eight_pins() {
  return Json::parse(R"([
    {"number": "1", "name": "OUT_A"}, {"number": 2, "name": " IN-_A "}, {"number": "3", "name": "IN+_A"},
    {"number": 4, "name": "V-"}, {"number": "5", "name": "IN+_B"}, {"number": "6", "name": "IN-_B"},
    {"number": 7, "name": "OUT_B"}, {"number": "8", "name": "V+"}])");
}

// The SOIC-8's pads span 6.9 x 4.41 mm round the origin; the box sits on them, 0.04 mm tall.
inline std::string seated_box() { return test::make_box_glb({0.0069, 0.00441, 0.00004}, {0, 0, 0.00002}); }
inline std::string moved_box() { return test::make_box_glb({0.0069, 0.00441, 0.00004}, {0.002, 0, 0.00002}); }
inline std::string turned_box() { return test::make_box_glb({0.00441, 0.0069, 0.00004}, {0, 0, 0.00002}); }
inline std::string meshless_model() {
  return test::glb_bytes(Json::parse(R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],
                                          "nodes":[{"name":"empty"}]})"),
                         "");
}

inline std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_all(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// A scratch area holding the page folder "page" (and room beside it for outside files).
class HeroPage {
 public:
  explicit HeroPage(const std::string& model = seated_box())
      : root_(platform::TempFolder::create("zorv-hero-page-").value()) {
    fs::create_directories(dir());
    Json page = {{"kind", "component"}, {"slug", "r1"}, {"title", "R1"},
                 {"component", {{"mpn", "R1-TEST"}, {"pins", eight_pins()}}}};
    write_page(page);
    write_package(Json{{"name", "r1"}, {"version", "1.10"}, {"component", Json::object()},
                       {"files", Json::array({"page.json"})}});
    file("r1.kicad_mod", test::hero_fixture_text("soic8_kicad6.kicad_mod"));
    file("r1.glb", model);
  }

  fs::path dir() const { return root_.path() / "page"; }
  fs::path outside() const { return root_.path(); }
  fs::path path(const std::string& name) const { return dir() / name; }
  void file(const std::string& name, const std::string& bytes) const { write_all(path(name), bytes); }
  std::string read(const std::string& name) const { return read_all(path(name)); }
  Json json(const std::string& name) const { return json::parse(read(name)).value(); }
  void write_page(const Json& page) const { file("page.json", json::pretty(page) + "\n"); }
  void write_package(const Json& package) const { file("package.json", json::pretty(package) + "\n"); }

  // Every file of the folder, by relative path, with its bytes: to show nothing changed.
  std::vector<std::pair<std::string, std::string>> snapshot() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : fs::recursive_directory_iterator(dir())) {
      const auto rel = e.path().lexically_relative(dir()).string();
      out.emplace_back(rel, e.is_regular_file() ? read_all(e.path()) : std::string("<not a file>"));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  platform::TempFolder root_;
};

// TMPDIR pointed at a fresh folder for the scope, so a test can see working folders left behind.
class ScopedTmpdir {
 public:
  ScopedTmpdir() : folder_(platform::TempFolder::create("zorv-hero-tmpdir-").value()) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", folder_.path().c_str(), 1);
  }
  ~ScopedTmpdir() {
    if (old_) ::setenv("TMPDIR", old_->c_str(), 1);
    else ::unsetenv("TMPDIR");
  }
  bool empty() const { return fs::is_empty(folder_.path()); }

 private:
  platform::TempFolder folder_;
  std::optional<std::string> old_;
};

}  // namespace zw::hero::test_page
