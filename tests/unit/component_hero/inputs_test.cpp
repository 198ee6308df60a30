// Recognising component pages, locating the hero inputs, and the fingerprints.
#include "core/component_hero/inputs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/fd.h"
#include "platform/temp.h"

namespace zw::hero {
namespace {

namespace fs = std::filesystem;

// A scratch area with a page folder "page" inside it (and room beside it for outside files).
class PageFolder {
 public:
  // The page folder sits one level below the scratch root, so a name such as ../outside.glb
  // written in page.json reaches a real place that outside() can fill.
  PageFolder() : root_(platform::TempFolder::create("zorv-hero-inputs-").value()) {
    fs::create_directories(dir());
  }
  fs::path dir() const { return root_.path() / "page"; }
  fs::path outside() const { return root_.path(); }
  // Parent folders are made first, so a name may hold a sub-folder, as models/p.glb does. The
  // one-byte default text is enough because locating the inputs does not parse the models or the
  // footprint.
  void file(const std::string& name, const std::string& text = "x") const {
    fs::create_directories((dir() / name).parent_path());
    std::ofstream(dir() / name, std::ios::binary) << text;
  }
  void page(const std::string& json) const { file("page.json", json); }
  // The target is stored as given. A relative one such as ../outside.glb is resolved from the page
  // folder, where the link lies, and not from the working directory of the test.
  void link(const std::string& name, const fs::path& target) const { fs::create_symlink(target, dir() / name); }
  // ASSERT_EQ needs a function that returns void, and a failure leaves this helper but not the
  // test that called it.
  void fifo(const std::string& name) const { ASSERT_EQ(::mkfifo((dir() / name).c_str(), 0600), 0); }

 private:
  platform::TempFolder root_;
};

// Puts the located paths on one line so a test can compare them at once: footprint, source model,
// plain model, hero model. An etched page reads "fp.kicad_mod | r1-etched.glb | r1.glb |
// r1-hero.glb"; a dash stands for no plain model and "none" for no inputs.
std::string names(const std::optional<HeroInputs>& in, const fs::path& dir) {
  if (!in) return "none";
  // lexically_relative works on the path text alone and follows no links. The link tests depend on
  // this: a path already resolved to real/m.glb would show up as such instead of as r1.glb.
  auto rel = [&](const fs::path& p) { return p.lexically_relative(dir).string(); };
  return rel(in->footprint) + " | " + rel(in->source_glb) + " | " + (in->plain_glb ? rel(*in->plain_glb) : "-") +
         " | " + rel(in->hero_glb);
}

// Folds the three outcomes of find_hero_inputs into one string: a failure becomes "error: ...", a
// success without inputs "none", and found inputs the line built by names().
std::string inputs_of(const PageFolder& f) {
  auto r = find_hero_inputs(f.dir());
  if (!r) return "error: " + r.error().text();
  // The result holds an optional, so r says whether the search worked and *r whether it found
  // inputs. The page.json path is checked here because names() does not show it.
  if (*r) {
    EXPECT_EQ(r->value().page_json, f.dir() / "page.json");
  }
  return names(*r, f.dir());
}

// Asks both questions of the same page: which foreign kind it states, and whether it has hero
// inputs. The slug and component keys must be there, but component may be null, and a missing or
// non-text kind does not rule the page out.
TEST(HeroInputs, KindsAndComponentPages) {
  struct Case {
    const char* page;
    const char* kind;    // non_component_kind, nullptr for none
    bool has_inputs;
  };
  // Kinds are compared with their case, so "Component" is reported as a foreign kind. The number 7
  // is no kind text and counts as none given.
  const Case cases[] = {
      {R"({"kind":"molecule","slug":"r1","component":{}})", "molecule", false},
      {R"({"kind":"Component","slug":"r1","component":{}})", "Component", false},
      {R"({"kind":"hardware","slug":"r1","component":{}})", "hardware", false},
      {R"({"kind":"board","slug":"r1"})", "board", false},
      {R"({"slug":"r1","component":null})", nullptr, true},
      {R"({"kind":"component","slug":"r1","component":{"parts":[]}})", nullptr, true},
      {R"({"kind":7,"slug":"r1","component":{}})", nullptr, true},
      {R"({"slug":"r1"})", nullptr, false},                   // no component block
      {R"({"slug":3,"component":{}})", nullptr, false},        // no slug
      // One byte-order mark is skipped.
      {"\xEF\xBB\xBF{\"kind\":\"molecule\",\"slug\":\"r1\",\"component\":{}}", "molecule", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    PageFolder f;
    f.page(c.page);
    // The footprint and model are present for each row, so a "none" can come from page.json alone
    // and not from a missing file.
    f.file("r1.kicad_mod");
    f.file("r1.glb");
    // The expected kind is wrapped in a std::string so that texts are compared and not pointers.
    EXPECT_EQ(non_component_kind(f.dir()), c.kind ? std::optional<std::string>(c.kind) : std::nullopt);
    // r1.glb appears twice because, with no etched model, the plain model is also the source. The
    // hero name is built from the slug; that file does not exist here.
    EXPECT_EQ(inputs_of(f), c.has_inputs ? "r1.kicad_mod | r1.glb | r1.glb | r1-hero.glb" : "none");
  }
  // A folder without page.json is an ordinary "no": neither call reports an error for it.
  PageFolder empty;
  EXPECT_EQ(non_component_kind(empty.dir()), std::nullopt);
  EXPECT_EQ(inputs_of(empty), "none");

  // A page.json that is there but does not parse is no "no page": it is named with the reason.
  const std::pair<const char*, const char*> broken[] = {
      {"\xEF\xBB\xBF\xEF\xBB\xBF{\"slug\":\"r1\",\"component\":{}}", "byte order mark"},
      {"{", "parse error"},
      {"{\"slug\":\"r1\",\"big\":1E400,\"component\":{}}", ""},
  };
  for (const auto& [page, why] : broken) {
    SCOPED_TRACE(page);
    PageFolder f;
    f.page(page);
    f.file("r1.kicad_mod");
    f.file("r1.glb");
    // non_component_kind answers nullopt for a broken page just as for a component page, so the
    // reason has to come from find_hero_inputs.
    EXPECT_EQ(non_component_kind(f.dir()), std::nullopt);
    auto found = find_hero_inputs(f.dir());
    ASSERT_FALSE(found);
    const std::string text = found.error().text();
    // rfind with position 0 can match at the start alone, which makes this a test that the message
    // begins with the path of page.json.
    EXPECT_EQ(text.rfind(platform::path_text(f.dir() / "page.json") + " does not parse: ", 0), 0u) << text;
    EXPECT_NE(text.find(why), std::string::npos) << text;
  }
}

// Shows the order of choice. An etched model beats a plain one as source, a model named as plain
// beats model_3d and the slug's own r1.glb, and the folder listing fills what is left. A hero
// model is passed over as an input even when page.json names it.
TEST(HeroInputs, Locating) {
  struct Case {
    const char* what;
    const char* parts;  // JSON of component.parts, or nullptr for none
    std::vector<const char*> files;
    const char* want;
  };
  // With model_3d naming m.glb beside a.glb, m.glb is the source and a.glb, first in the listing,
  // the plain model. An etched model named as plain still serves as source but leaves the plain
  // place empty, shown as a dash.
  const Case cases[] = {
      {"etched, plain and hero", nullptr, {"fp.kicad_mod", "r1.glb", "r1-etched.glb", "r1-hero.glb"},
       "fp.kicad_mod | r1-etched.glb | r1.glb | r1-hero.glb"},
      {"only a hero and another model", nullptr, {"fp.kicad_mod", "a-hero.glb", "b.glb"},
       "fp.kicad_mod | b.glb | b.glb | r1-hero.glb"},
      {"only a hero", nullptr, {"fp.kicad_mod", "r1-hero.glb"}, "none"},
      {"no footprint", nullptr, {"r1.glb"}, "none"},
      {"an etched model by listing", nullptr, {"fp.kicad_mod", "a.glb", "x-etched.glb"},
       "fp.kicad_mod | x-etched.glb | a.glb | r1-hero.glb"},
      {"a missing named footprint", R"({"footprint":"gone.kicad_mod"})", {"b.kicad_mod", "a.kicad_mod", "r1.glb"},
       "a.kicad_mod | r1.glb | r1.glb | r1-hero.glb"},
      {"capitals only when named", nullptr, {"X.KICAD_MOD", "r1.glb"}, "none"},
      {"capitals named", R"({"footprint":"X.KICAD_MOD"})", {"X.KICAD_MOD", "a.kicad_mod", "r1.glb"},
       "X.KICAD_MOD | r1.glb | r1.glb | r1-hero.glb"},
      {"a plain model in a sub-folder", R"({"model_3d_plain":"models/p.glb","model_3d":"m.glb"})",
       {"fp.kicad_mod", "models/p.glb", "m.glb", "r1.glb"}, "fp.kicad_mod | models/p.glb | models/p.glb | r1-hero.glb"},
      {"a declared model", R"({"model_3d":"m.glb"})", {"fp.kicad_mod", "m.glb", "a.glb"},
       "fp.kicad_mod | m.glb | a.glb | r1-hero.glb"},
      {"a hero named as plain", R"({"model_3d_plain":"r1-hero.glb"})", {"fp.kicad_mod", "r1-hero.glb", "z.glb"},
       "fp.kicad_mod | z.glb | z.glb | r1-hero.glb"},
      {"an etched model named as plain", R"({"model_3d_plain":"q-etched.glb"})", {"fp.kicad_mod", "q-etched.glb"},
       "fp.kicad_mod | q-etched.glb | - | r1-hero.glb"},
      {"parts that are not an object", R"(["footprint","m.glb"])", {"fp.kicad_mod", "m.glb"},
       "fp.kicad_mod | m.glb | m.glb | r1-hero.glb"},
      {"escaping names", R"({"model_3d_plain":"../outside.glb","model_3d":"/etc/hostname","footprint":"../o.kicad_mod"})",
       {"fp.kicad_mod", "z.glb"}, "fp.kicad_mod | z.glb | z.glb | r1-hero.glb"},
      {"a named folder", R"({"model_3d":"sub"})", {"fp.kicad_mod", "sub/x", "z.glb"},
       "fp.kicad_mod | z.glb | z.glb | r1-hero.glb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PageFolder f;
    // Parts are pasted in as raw JSON so a row can hold a wrong shape, such as a list. Without
    // parts the component block is {}.
    f.page(std::string(R"({"slug":"r1","component":)") + (c.parts ? std::string(R"({"parts":)") + c.parts + "}" : "{}") +
           "}");
    for (const char* name : c.files) f.file(name);
    // These files really exist beside the page folder, so the "escaping names" row shows that
    // ../outside.glb is turned down for where it lies and not because it is missing.
    std::ofstream(f.outside() / "outside.glb") << "x";
    std::ofstream(f.outside() / "o.kicad_mod") << "x";
    EXPECT_EQ(inputs_of(f), c.want);
  }
}

TEST(HeroInputs, LinksAndSpecialFiles) {
  {
    // Links out of the folder count as missing, named or listed; the next candidate is taken.
    PageFolder f;
    f.page(R"({"slug":"r1","component":{"parts":{"model_3d":"out.glb"}}})");
    std::ofstream(f.outside() / "outside.glb") << "x";
    std::ofstream(f.outside() / "outside.kicad_mod") << "x";
    // a.kicad_mod sorts before b.kicad_mod, so getting b as the footprint proves that the link was
    // passed over.
    f.link("a.kicad_mod", f.outside() / "outside.kicad_mod");
    f.file("b.kicad_mod");
    f.link("out.glb", "../outside.glb");
    f.link("r1-etched.glb", f.outside() / "outside.glb");
    f.file("z.glb");
    EXPECT_EQ(inputs_of(f), "b.kicad_mod | z.glb | z.glb | r1-hero.glb");
  }
  {
    // A link inside the folder is followed, but the page's own names are kept.
    PageFolder f;
    f.page(R"({"slug":"r1","component":{"parts":{"footprint":"fp.kicad_mod"}}})");
    // The listing does not look into sub-folders, so the files under real can be reached through
    // the links alone.
    f.file("real/x.kicad_mod");
    f.file("real/m.glb");
    f.link("fp.kicad_mod", "real/x.kicad_mod");
    // This link has an absolute target and the one above a relative one; both stay inside the page
    // folder and are accepted.
    f.link("r1.glb", f.dir() / "real" / "m.glb");
    EXPECT_EQ(inputs_of(f), "fp.kicad_mod | r1.glb | r1.glb | r1-hero.glb");
  }
  {
    // A FIFO model is skipped without blocking; a listed FIFO or folder footprint is taken (and
    // fails when it is read).
    PageFolder f;
    f.page(R"({"slug":"r1","component":{}})");
    // Opening a FIFO for reading normally waits for a writer, and none comes here, so a lookup
    // that opened it that way would hang the test. The slug's r1.glb would otherwise be chosen
    // before s.glb.
    f.fifo("r1.glb");
    f.fifo("a.kicad_mod");
    f.file("s.glb");
    EXPECT_EQ(inputs_of(f), "a.kicad_mod | s.glb | s.glb | r1-hero.glb");
    // The reader must refuse the FIFO with an error instead of waiting for data.
    auto read = platform::read_utf8_file(f.dir() / "a.kicad_mod");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text(), "not a regular file");
  }
  {
    PageFolder f;
    f.page(R"({"slug":"r1","component":{}})");
    // A folder is accepted as a listed footprint, although a folder named by model_3d is passed
    // over in the Locating test.
    fs::create_directories(f.dir() / "dir.kicad_mod");
    f.file("r1.glb");
    EXPECT_EQ(inputs_of(f), "dir.kicad_mod | r1.glb | r1.glb | r1-hero.glb");
  }
}

// The slug becomes part of the output name, as r1 gives r1-hero.glb, so a slash in it would lead
// to another folder. Such a slug is an error and not "none", even though a footprint and a model
// are there to be found.
TEST(HeroInputs, UnsafeSlugsAreRefused) {
  for (const char* slug : {"a/b", "..", "", ".", "a\\\\b"}) {
    SCOPED_TRACE(slug);
    PageFolder f;
    f.page(std::string(R"({"slug":")") + slug + R"(","component":{}})");
    f.file("fp.kicad_mod");
    f.file("a.glb");
    auto r = find_hero_inputs(f.dir());
    ASSERT_FALSE(r);
    std::string shown = slug;
    // The literal holds two backslashes, which JSON reads as one escaped backslash. The message
    // shows the parsed slug a\b, so the expected text is cut down to match.
    if (shown == "a\\\\b") shown = "a\\b";
    EXPECT_EQ(r.error().text(), "unsafe slug name '" + shown + "' from " + (f.dir() / "page.json").string() +
                                    "; nothing was changed");
  }
}

TEST(HeroInputs, FolderListing) {
  PageFolder f;
  // b.glb and B.glb must be two files, so this test needs a file system that tells case apart. The
  // name .glb is all stem and has no extension, and c.glb.bak ends in another one.
  for (const char* name : {"b.glb", "a.glb", ".glb", "x.GLB", "c.glb.bak", "B.glb", "t.tar.glb"}) f.file(name);
  fs::create_directories(f.dir() / "sub.glb");
  f.file("deeper/d.glb");
  std::vector<std::string> got;
  for (const auto& p : folder_files_with_extension(f.dir(), "glb")) got.push_back(p.filename().string());
  // The order goes by byte value, so B (0x42) comes before a (0x61). A folder with the extension
  // is listed, while d.glb one level down is not.
  EXPECT_EQ(got, (std::vector<std::string>{"B.glb", "a.glb", "b.glb", "sub.glb", "t.tar.glb"}));
  EXPECT_TRUE(folder_files_with_extension(f.dir() / "missing", "glb").empty());

  EXPECT_EQ(existing_file_from_field(Json{{"k", "a.glb"}}, "k", f.dir()), f.dir() / "a.glb");
  // The name is joined to the folder without being normalised, and the two paths would not compare
  // equal, because path equality goes element by element and "." is an element.
  EXPECT_EQ(existing_file_from_field(Json{{"k", "./a.glb"}}, "k", f.dir()), f.dir() / "./a.glb");
  EXPECT_EQ(existing_file_from_field(Json{{"k", "nope.glb"}}, "k", f.dir()), std::nullopt);
  EXPECT_EQ(existing_file_from_field(Json{{"k", 1}}, "k", f.dir()), std::nullopt);
  // A list in place of the object gives no file and no error, which is what lets a page whose
  // parts are a list fall back to the listing.
  EXPECT_EQ(existing_file_from_field(Json::array(), "k", f.dir()), std::nullopt);
}

TEST(Fingerprints, Pins) {
  const std::string empty = sha256_hex("").value();
  EXPECT_EQ(empty, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // An empty pin list and a null value get the same fingerprint, so a caller cannot tell them
  // apart by it.
  EXPECT_EQ(pins_fingerprint(Json::array()).value(), empty);
  EXPECT_EQ(pins_fingerprint(Json()).value(), empty);

  auto fp = [](const char* json) { return pins_fingerprint(Json::parse(json)).value(); };
  const std::string base = fp(R"([{"number":"1","name":"VCC"},{"number":"2","name":"GND"}])");
  // The hashed text is one number=name line for each pin, joined by a newline with none after the
  // last.
  EXPECT_EQ(base, sha256_hex("1=VCC\n2=GND").value());
  // The lines are sorted and the names trimmed, the tab and the wide space U+3000 included, so the
  // order of pins or keys in page.json does not change the fingerprint. Sorting goes by text:
  // "1.0=" comes before "1=" because a full stop has a lower byte value than an equals sign.
  EXPECT_EQ(fp(R"([{"number":"2","name":" GND\u3000"},{"name":"\tVCC ","number":"1"}])"), base);
  EXPECT_NE(fp(R"([{"number":"1","name":"VDD"},{"number":"2","name":"GND"}])"), base);
  // The number's line text is the string itself or the value's JSON text, so "1" and 1 give the
  // same line; a number whose text differs ("01", 1.0) changes the fingerprint.
  EXPECT_EQ(fp(R"([{"number":1,"name":"VCC"},{"number":"2","name":"GND"}])"), base);
  EXPECT_NE(fp(R"([{"number":1.0,"name":"VCC"},{"number":"2","name":"GND"}])"), base);
  EXPECT_NE(fp(R"([{"number":"01","name":"VCC"},{"number":"2","name":"GND"}])"), base);

  // Number and name texts of odd values; duplicates stay.
  EXPECT_EQ(fp(R"([{"number":1,"name":3},{"number":null},"x",{"number":true,"name":"A"},{"number":1.0},{},{}])"),
            sha256_hex("1.0=\n1=\nNone=\nNone=\nNone=\nNone=\ntrue=A").value());
}

}  // namespace
}  // namespace zw::hero
