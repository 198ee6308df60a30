// The attachment helpers: kinds by extension, image content types, the public-page notice, the purge
// report, the presign reply and the links that embed uploads; and, in a forked child against the fake
// wiki, the embedding operations and the page lookup as an issue or pull-request post uses them.
#include "commands/uploads/attachments.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/helper_test_client.h"
#include "commands/page/attach.h"
#include "support/in_process.h"
#include "support/json_util.h"
#include "support/multipart_reader.h"

namespace zw::test {
namespace {

// The result is dereferenced unchecked, so callers may pass only references that of_page_ref
// accepts.
PathSegment page(std::string_view ref) { return *PathSegment::of_page_ref(ref, "POST"); }

// Only the last extension of the last path component counts: board.png.zip is a file because of
// zip, and clip.MOV is a video because case is folded. A leading dot does not start an extension,
// a trailing dot leaves none, and a path ending in a slash has no name to judge.
TEST(AttachmentKinds, ByTheLowerCasedExtensionOfTheFinalComponent) {
  const struct {
    const char* path;
    std::optional<AttachmentKind> kind;
    // Stays true when there is no kind at all: diagram.svg and README have no kind, yet they still
    // count as non-images. Only the image kind gives false.
    bool non_image;
  } cases[] = {
      {"photo.PNG", AttachmentKind::image, false},
      {"a.b.jpeg", AttachmentKind::image, false},
      {"shots/x.WebP", AttachmentKind::image, false},
      {"notes.txt", AttachmentKind::file, true},
      {"board.png.zip", AttachmentKind::file, true},
      {"lib.kicad_sym", AttachmentKind::file, true},
      {"clip.MOV", AttachmentKind::video, true},
      {"README", std::nullopt, true},
      {".png", std::nullopt, true},  // a hidden file without extension
      {".env", std::nullopt, true},
      {"diagram.svg", std::nullopt, true},
      {"a/..", std::nullopt, true},
      {"dir.png/", std::nullopt, true},
      {"trailing.", std::nullopt, true},
  };
  // Both functions read the same path, so a change to the extension rules that reaches just one of
  // them shows up here.
  for (const auto& c : cases) {
    EXPECT_EQ(attachment_kind(c.path), c.kind) << c.path;
    EXPECT_EQ(is_non_image_path(c.path), c.non_image) << c.path;
  }
  // The extension comes back in lower case and without its dot.
  EXPECT_EQ(attachment_extension("x/Photo.JPG"), "jpg");
  EXPECT_EQ(attachment_extension("a/.."), std::nullopt);
}

// Images drop out and the rest keep their order. A path such as a/.. has no usable final
// component, so the whole path stands in for the name and the entry is not lost from the list.
TEST(AttachmentKinds, NonImageNamesAreFinalComponentsOrTheWholePath) {
  std::vector<std::string> paths = {"work/log.txt", "shot.png", "dir/schematic.pdf", "a/.."};
  EXPECT_EQ(non_image_file_names(paths), (std::vector<std::string>{"log.txt", "schematic.pdf", "a/.."}));
}

// Unlike the kind, the type does not need a dot: the bare name png gives image/png. For
// archive.tar.gz only gz is looked at, which has no image type.
TEST(AttachmentKinds, ImageContentTypes) {
  const struct {
    const char* name;
    std::optional<std::string> type;
  } cases[] = {
      {"Photo.JPG", "image/jpeg"}, {"x.jpeg", "image/jpeg"}, {"anim.webp", "image/webp"}, {"a.GIF", "image/gif"},
      {"b.png", "image/png"},      {"png", "image/png"},     {"archive.tar.gz", std::nullopt},
      {"notes", std::nullopt},     {"x.svg", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(image_mime_type(c.name), c.type) << c.name;
}

// The same names go out twice: joined with a comma and a space in the message, and as an array in
// the data, next to the reference as it was passed in.
TEST(PublicAttachmentHint, ThreeLinesAndTheData) {
  std::vector<std::string> files = {"log.txt", "notes.md"};
  auto [message, data] = public_attachment_hint("acme/board", files);
  EXPECT_EQ(message,
            "acme/board is public: anyone can download log.txt, notes.md, and it goes out in notification emails.\n"
            "Do not post private design files, customer data or credentials here.\n"
            "To post it anyway, add --public-ok.");
  EXPECT_EQ(json::compact(data), R"({"ref":"acme/board","files":["log.txt","notes.md"]})");
}

// A page object in the reply decides alone. If its owner or slug is absent or not text, the typed
// reference is shown and the top-level owner and slug are not tried, as the fourth row proves. The
// flat form counts only without a page object. The fallback is shown as given, so %2F stays
// encoded.
TEST(PublicAttachmentHint, ShownReferenceComesFromTheReplyWhenBothAreText) {
  const struct {
    const char* reply;
    const char* shown;
  } cases[] = {
      {R"({"page":{"owner":"Acme","slug":"Board"}})", "Acme/Board"},
      {R"({"owner":"acme","slug":"flat"})", "acme/flat"},
      {R"({"page":{"owner":"acme","slug":7}})", "typed%2Fref"},
      {R"({"page":{"owner":"acme"},"owner":"x","slug":"y"})", "typed%2Fref"},
      {R"([1])", "typed%2Fref"},
  };
  for (const auto& c : cases) EXPECT_EQ(attachment_page_shown(*json::parse(c.reply), "typed%2Fref"), c.shown) << c.reply;
}

// The suffix is added only to a hint whose level is not info. No expected line carries it, so a
// hint raised at another level fails the comparison.
std::vector<std::string> hint_lines(const Hints& hints) {
  std::vector<std::string> out;
  for (const Hint& h : hints) out.push_back(h.code + " " + h.message + (h.level == HintLevel::info ? "" : " !info"));
  return out;
}

// The deleted line needs a positive whole number: 3.0 counts as 3, while 0, 2.5, -1 and the text
// "4" print nothing. Kept reasons that are absent, empty, not text or about a link all become the
// same general sentence, and equal sentences are printed once. In the first row three kept entries
// therefore give two lines.
TEST(AttachmentPurgeReport, DeletedCountAndCollapsedKeptMessages) {
  const struct {
    const char* reply;
    std::vector<std::string> lines;
  } cases[] = {
      {R"({"attachments":{"purged":2,"kept":[{"reason":"pinned by author"},{},{"reason":"still linked from issue 4"}]}})",
       {"ATTACHMENTS_DELETED Deleted 2 attached file(s)", "ATTACHMENT_KEPT Kept: pinned by author",
        "ATTACHMENT_KEPT Kept: another post still links it"}},
      {R"({"attachments":{"purged":0,"kept":[{"reason":""},{"reason":5},{"reason":"relinked"},"x"]}})",
       {"ATTACHMENT_KEPT Kept: another post still links it"}},
      {R"({"attachments":{"purged":3.0,"kept":[{"reason":"a"},{"reason":"a"},{"reason":"b"}]}})",
       {"ATTACHMENTS_DELETED Deleted 3 attached file(s)", "ATTACHMENT_KEPT Kept: a", "ATTACHMENT_KEPT Kept: b"}},
      {R"({"attachments":{"purged":2.5}})", {}},
      {R"({"attachments":{"purged":-1}})", {}},
      {R"({"attachments":{"purged":"4","kept":{}}})", {}},
      {R"({"attachments":[]})", {}},
      {R"({"ok":true})", {}},
      {R"("text")", {}},
  };
  // The lines are compared in order: the deleted count comes first, then the kept reasons in the
  // order they first appear.
  for (const auto& c : cases)
    EXPECT_EQ(hint_lines(print_attachment_purge_report(*json::parse(c.reply))), c.lines) << c.reply;
}

// Token and upload_url must be text, and the token is checked first, so an empty array reports the
// token. A content_type that is absent or not text becomes application/octet-stream, but an empty
// one is kept. One with a line break is refused, because in a header it would begin a second
// header line.
TEST(VideoPresign, ReadsTokenAddressAndContentType) {
  const struct {
    const char* reply;
    const char* outcome;  // "token|url|type" or the error
  } cases[] = {
      {R"({"token":"t","upload_url":"https://s/x","content_type":"video/mp4"})", "t|https://s/x|video/mp4"},
      {R"({"token":"t","upload_url":"https://s/x"})", "t|https://s/x|application/octet-stream"},
      {R"({"token":"t","upload_url":"https://s/x","content_type":7})", "t|https://s/x|application/octet-stream"},
      {R"({"token":"t","upload_url":"https://s/x","content_type":""})", "t|https://s/x|"},
      {R"({"upload_url":"https://s/x"})", "video presign returned no token"},
      {R"({"token":1,"upload_url":"https://s/x"})", "video presign returned no token"},
      {R"({"token":"t","upload_url":null})", "video presign returned no upload_url"},
      {R"({"token":"t","upload_url":"https://s/x","content_type":"video/mp4\r\nX-Evil: 1"})",
       "video presign returned an unusable content_type"},
      {R"([])", "video presign returned no token"},
  };
  for (const auto& c : cases) {
    auto p = parse_video_presign(*json::parse(c.reply));
    // A success is flattened into one string, so that values and error texts can share a single
    // outcome column.
    std::string got = p ? p->token + "|" + p->upload_url + "|" + p->content_type : p.error().text();
    EXPECT_EQ(got, c.outcome) << c.reply;
  }
}

TEST(AttachmentLinks, BodiesAndLinks) {
  // A body of nothing but white space, the ideographic space U+3000 included, is treated as no
  // body, so the link stands alone without blank lines before it. The label loses only its last
  // extension: a.b.png becomes a.b.
  EXPECT_EQ(append_attachment_link(std::string("   \n\u3000"), image_attachment_link("shots/a.b.png", "/f/1")),
            "![a.b](/f/1)");
  // A file link keeps the extension in its label and has no leading exclamation mark. One blank
  // line separates it from the existing text.
  EXPECT_EQ(append_attachment_link(std::string("word"), file_attachment_link("dir/log.txt", "/f/2")),
            "word\n\n[log.txt](/f/2)");
  // The body returned by one call is the input of the next; this is how several uploads end up in
  // one post.
  EXPECT_EQ(append_attachment_link(append_attachment_link(std::nullopt, image_attachment_link("a.png", "/a")),
                                   image_attachment_link("b.jpg", "/b")),
            "![a](/a)\n\n![b](/b)");
  // A name that is only a dot and letters has no extension to strip, so the label is the full name
  // and never empty.
  EXPECT_EQ(image_attachment_link(".png", "/h"), "![.png](/h)");
  // A url that is not text is handled like a missing one, even though the upload itself succeeded.
  EXPECT_EQ(attachment_url(*json::parse(R"({"url":"/x"})")).value(), "/x");
  EXPECT_EQ(attachment_url(*json::parse(R"({"url":1})")).error().text(),
            "attachment upload succeeded but returned no url");
}

// Brackets in a label are escaped because they could close it early. An address with spaces,
// parentheses, angle brackets or a line break is wrapped in angle brackets. Inside these, angle
// brackets and backslashes get a backslash and the line break becomes %0A, since a Markdown link
// address cannot span lines.
TEST(AttachmentLinks, NamesAndAddressesAreEscapedToStayOneLink) {
  const struct {
    std::string link;
    std::string want;
  } cases[] = {
      {image_attachment_link("shots/a [1].png", "/f/1"), R"(![a \[1\]](/f/1))"},
      {file_attachment_link("notes]x.txt", "/f/2"), R"([notes\]x.txt](/f/2))"},
      {image_attachment_link("a\\b.png", "/f/3"), "![b](/f/3)"},
      {image_attachment_link("a.png", "/att/my shot (2).png"), "![a](</att/my shot (2).png>)"},
      {file_attachment_link("log.txt", "/f/<x>\\y"), R"([log.txt](</f/\<x\>\\y>))"},
      {file_attachment_link("log.txt", "/f/a\nb"), "[log.txt](</f/a%0Ab>)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.link, c.want);
}

// The backslash separates components on every platform, so x.png\notes has the name notes and no
// extension: the dot belongs to the directory part.
TEST(AttachmentNames, TheFinalComponentFollowsTheLastSlashOrBackslash) {
  EXPECT_EQ(attachment_final_component("dir/a\\b.png"), std::optional<std::string>("b.png"));
  EXPECT_EQ(attachment_final_component("a\\.."), std::nullopt);
  EXPECT_EQ(attachment_extension("x.png\\notes"), std::nullopt);
}

// The order is fixed by the record, not by the reply, which here lists stored first. A reply that
// is not an object gives null for each member except file.
TEST(AttachmentRecord, EveryMemberInOrderAndNullWhenAbsent) {
  EXPECT_EQ(json::compact(page::attachment_record("a/x.png", *json::parse(R"({"stored":"local","bytes":3,"url":"/u"})"))),
            R"({"file":"a/x.png","url":"/u","sha256":null,"bytes":3,"stored":"local"})");
  EXPECT_EQ(json::compact(page::attachment_record("y.pdf", Json("odd"))),
            R"({"file":"y.pdf","url":null,"sha256":null,"bytes":null,"stored":null})");
}

// ---- against the fake wiki, in a forked child (the refusals of the wiki end the process)

class AttachmentPosts : public ::testing::Test {
 protected:
  // Must be declared before dir, whose initialiser calls home.path(); members are initialised in
  // the order of their declaration.
  TempHome home;
  std::filesystem::path dir = home.path() / "files";
  // The directory has to exist before file() is called, because an output stream does not create
  // missing directories.
  void SetUp() override { std::filesystem::create_directories(dir); }
  // The stream is a temporary that closes at the end of its statement, so the bytes are on disk
  // before the path is returned.
  std::string file(const std::string& name, std::string bytes = "bytes") const {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return (dir / name).string();
  }
};

// The upload route answers with a url named after the part's file name.
void route_uploads(FakeWiki& wiki, const std::string& page) {
  // Only the first part is looked at. A body that cannot be read, or a part without a file name,
  // gives /att/?, which then shows up in the compared output.
  wiki.route("POST", "/api/pages/" + page + "/attachments", [](const Request& r) {
    auto parts = parse_multipart(r.header("Content-Type"), r.body);
    std::string name = parts && !parts->empty() && (*parts)[0].filename ? *(*parts)[0].filename : "?";
    return Reply::json(200, Json{{"url", "/att/" + name}}.dump());
  });
}

// The wiki lives in the child process, so its record of requests can reach the parent's checks
// only as printed text.
void print_requests(const FakeWiki& wiki) {
  for (const Request& r : wiki.requests()) std::printf("%s %s\n", r.method.c_str(), r.path.c_str());
}

TEST_F(AttachmentPosts, EmbedsImagesAndFilesInOrder) {
  // The files are written before the fork, so the child finds them on disk and the parent can
  // still use their paths.
  std::string a = file("a.png"), b = file("b.jpg"), pdf = file("spec.pdf"), log = file("run.log");
  ChildResult c = run_in_child(false, [&] {
    FakeWiki wiki;
    route_uploads(wiki, "acme/board");
    WikiClient client{wiki, home};
    std::vector<std::string> images = {a, b};
    // Each image is one request: two here, one for the pdf, one for the log and none for the empty
    // list, which makes the four POST lines below.
    auto two = append_image_attachment(std::nullopt, *client, page("acme/board"), images, std::nullopt);
    // The image form does not look at the kind: a pdf goes as a file and embeds as an image.
    std::vector<std::string> pdfs = {pdf};
    auto as_image = append_image_attachment(std::string("  "), *client, page("acme/board"), pdfs, std::nullopt);
    std::vector<std::string> logs = {log};
    auto as_file = append_file_attachment(std::string("see"), *client, page("acme/board"), logs, std::nullopt);
    std::vector<std::string> none;
    // With no body and no files the result is an empty string, seen as nothing between the last
    // two bars.
    auto empty = append_file_attachment(std::nullopt, *client, page("acme/board"), none, std::nullopt);
    std::printf("%s|%s|%s|%s|\n", two.value().c_str(), as_image.value().c_str(), as_file.value().c_str(),
                empty.value().c_str());
    print_requests(wiki);
  });
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.out,
            "![a](/att/a.png)\n\n![b](/att/b.jpg)|![spec](/att/spec.pdf)|see\n\n[run.log](/att/run.log)||\n"
            "POST /api/pages/acme/board/attachments\nPOST /api/pages/acme/board/attachments\n"
            "POST /api/pages/acme/board/attachments\nPOST /api/pages/acme/board/attachments\n");
}

TEST_F(AttachmentPosts, AnUploadWithoutUrlAndAFailedUploadStopTheEmbedding) {
  std::string a = file("a.png"), big = file("b.gif");
  // One byte over 10 * 1024 * 1024, which the message rounds to 10.0 MB. Resizing grows the file
  // without having to write that many bytes.
  std::filesystem::resize_file(big, 10485761);
  ChildResult c = run_in_child(false, [&] {
    FakeWiki wiki;
    wiki.route("POST", "/api/pages/o/s/attachments", Reply::json(200, R"({"id":1})"));
    route_uploads(wiki, "o/t");
    WikiClient client{wiki, home};
    std::vector<std::string> one = {a};
    // The caller gets the error and not the half-built body, although the request was answered
    // with 200.
    auto no_url = append_image_attachment(std::string("body"), *client, page("o/s"), one, std::nullopt);
    std::vector<std::string> both = {a, big};
    // Files are checked one at a time: a.png has already been uploaded when b.gif is refused, so
    // the log shows one POST for o/t and none for the large file.
    auto too_big = append_image_attachment(std::nullopt, *client, page("o/t"), both, std::nullopt);
    std::printf("%s\n%s\n", no_url.error().text().c_str(), too_big.error().text().c_str());
    print_requests(wiki);
  });
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.out, "attachment upload succeeded but returned no url\n" + big +
                       " is 10.0 MB; image attachments cap at 10 MB (the server would 413). Shrink it first\n"
                       "POST /api/pages/o/s/attachments\nPOST /api/pages/o/t/attachments\n");
}

TEST_F(AttachmentPosts, PageLookup) {
  ChildResult c = run_in_child(false, [&] {
    FakeWiki wiki;
    wiki.route("GET", "/api/issues/9", Reply::json(200, R"({"page":{"owner":"acme","slug":"board"}})"));
    wiki.route("GET", "/api/pulls/3", Reply::json(200, R"({"page":{"owner":"acme"},"owner":"x","slug":"y"})"));
    WikiClient client{wiki, home};
    // A page that is given is returned without any request; the single GET of issue 9 in the
    // output comes from the next call.
    auto given = resolve_attachment_page(std::string("me/mine"), *client, *request_path("GET", {"/api/issues/9"}), "discussion");
    auto looked_up = resolve_attachment_page(std::nullopt, *client, *request_path("GET", {"/api/issues/9"}), "discussion");
    // The page object lacks a slug, and the owner and slug beside it are not used instead. The
    // last argument is the word the message uses for the kind of post.
    auto missing = resolve_attachment_page(std::nullopt, *client, *request_path("GET", {"/api/pulls/3"}), "PR");
    std::printf("%s\n%s\n%s\n", given.value().c_str(), looked_up.value().c_str(), missing.error().text().c_str());
    print_requests(wiki);
  });
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.out,
            "me/mine\nacme/board\n--image needs the page for this PR: pass --page <owner>/<slug> (its view does not "
            "expose the page)\nGET /api/issues/9\nGET /api/pulls/3\n");
}

TEST_F(AttachmentPosts, AFailedPageLookupIsAPrintedEnd) {
  bool next_step_ran = false;
  InProcessResult c = run_in_process(true, [&]() -> Result<int> {
    FakeWiki wiki;
    wiki.route("GET", "/api/issues/9", Reply::json(404, R"({"error":"no such issue"})"));
    WikiClient client{wiki, home};
    // The error leaves the lambda here, so the flag below stays false and status 1 comes from the
    // failed lookup, not from the returned 0.
    ZW_TRY(resolve_attachment_page(std::nullopt, *client, *request_path("GET", {"/api/issues/9"}), "discussion"));
    next_step_ran = true;
    return 0;
  });
  EXPECT_EQ(c.status, 1) << c.err;
  EXPECT_FALSE(next_step_ran);
  EXPECT_EQ(c.out, "");
  auto envelope = json::parse(c.err);
  // An assertion and not an expectation, because the next line dereferences the parsed value.
  ASSERT_TRUE(envelope) << c.err;
  EXPECT_EQ((*envelope)["data"]["http_status"], 404);
}

}  // namespace
}  // namespace zw::test
