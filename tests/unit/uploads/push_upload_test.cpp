// One push commit on the wire: the caps, the multipart and JSON forms, the batches, the commit id,
// and the firewall resend against a fake wiki whose firewall refuses forms holding <script>.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "commands/uploads/push_upload.h"
#include "core/integrity.h"
#include "platform/fd.h"
#include "support/helper_test_client.h"
#include "support/multipart_reader.h"
#include "support/base64.h"
#include "support/json_util.h"

namespace zw::test {
namespace {

PathSegment widget() { return *PathSegment::of_page_ref("acme/widget", "POST"); }

// Digits alone count, with an optional plus sign and leading zeros: 007 is 7. Zero, an empty text,
// a blank, a minus sign, 1e6, 0x10 and a stray byte all fall back to the default, as does
// 18446744073709551616, one more than 64 bits can hold. The default is 94371840 bytes, or 90 *
// 1024 * 1024.
TEST(PushCaps, OnlyPlainWholeNumbersCount) {
  struct Case {
    std::optional<std::string> value;
    std::uint64_t part;
  };
  const std::vector<Case> cases{{std::nullopt, 94371840}, {"0", 94371840},        {"", 94371840},
                                {" 100", 94371840},        {"-5", 94371840},      {"1e6", 94371840},
                                {"0x10", 94371840},        {"18446744073709551616", 94371840},
                                {"+100", 100},             {"100", 100},          {"007", 7},
                                {std::string("1\xff"), 94371840}};
  for (const auto& c : cases) {
    MapEnv env;
    // An unset variable is left out of the map, which keeps it apart from the row with an empty
    // text.
    if (c.value) {
      env.vars["ZORV_WIKI_PUSH_PART_BYTES"] = *c.value;
      env.vars["ZORV_WIKI_JSON_UPLOAD_MAX_BYTES"] = *c.value;
    }
    EXPECT_EQ(push_part_bytes(env.lookup()), c.part) << c.value.value_or("(unset)");
    // Both caps follow the same parsing rules and differ only in their default, here 4128768,
    // which is 4 MiB less 64 KiB. The part default serves as the mark for a rejected value, so no
    // accepted row may use that number.
    EXPECT_EQ(json_upload_max_bytes(env.lookup()), c.part == 94371840 ? 4128768 : c.part);
  }
}

// The two encodings of one commit differ in how they carry modes: the form sends the whole map as
// one part, the JSON body puts a mode on the single file it belongs to.
TEST(PushForms, MultipartAndJson) {
  const std::vector<PushFile> files{{"docs/a.md", "# a"}, {"run.sh", "#!/bin/sh\n"}};
  const Json modes = Json::parse(R"({"run.sh": "100755", "docs/a.md": "100644"})");
  MultipartForm form = build_push_form(files, "msg", std::string("dev"), modes);
  std::vector<std::string> names;
  for (const auto& p : form.parts) {
    names.push_back(p.name + (p.filename ? "=" + *p.filename : ""));
    EXPECT_FALSE(p.content_type);
  }
  // The small fields come before the files, and the files keep the order they were given in.
  EXPECT_EQ(names, (std::vector<std::string>{"message", "branch", "modes", "files=docs/a.md", "files=run.sh"}));
  // The keys keep their insertion order, run.sh first, so the text sent matches the map as the
  // caller built it.
  EXPECT_EQ(form.parts[2].data, R"({"run.sh":"100755","docs/a.md":"100644"})");
  // Without a branch and with an empty mode map both parts are left out: the message and two files
  // remain.
  EXPECT_EQ(build_push_form(files, "m", std::nullopt, Json::object()).parts.size(), 3u);

  // Only run.sh gets a mode: 100644 is left out for docs/a.md. Contents are base64 even for plain
  // text, so "# a" travels as IyBh.
  const Json body = build_push_json(files, "msg", std::string("dev"), modes);
  EXPECT_EQ(json::compact(body),
            R"({"message":"msg","files":[{"path":"docs/a.md","content":"IyBh","encoding":"base64"},)"
            R"({"path":"run.sh","content":")" + base64_encode("#!/bin/sh\n") +
                R"(","encoding":"base64","mode":"100755"}],"branch":"dev"})");
  // A mode given as a number is ignored; only text is copied.
  EXPECT_FALSE(push_file_json({"run.sh", ""}, Json::parse(R"({"run.sh": 100755})")).contains("mode"));
  EXPECT_FALSE(build_push_json(files, "m", std::nullopt, Json::object()).contains("branch"));
}

TEST(PushForms, TextBinaryEstimatesAndBatches) {
  // The length is passed explicitly because a plain literal would end at the NUL. A NUL or a byte
  // that is not valid UTF-8 makes a file binary, while an empty file is text.
  const std::vector<PushFile> files{{"a", "plain"}, {"b", std::string("nul\0x", 5)}, {"c", ""}, {"d", "\xff"}};
  auto [text, binary] = split_text_binary(files);
  ASSERT_EQ(text.size(), 2u);
  EXPECT_EQ(text[1].path, "c");
  ASSERT_EQ(binary.size(), 2u);
  EXPECT_EQ(binary[0].path, "b");
  // These sums fit 96 plus twice the path length plus the base64 length. For a.txt with 300 bytes
  // that is 96 + 10 + 400 = 506; for b.txt with 500 bytes it is 96 + 10 + 668 = 774.
  EXPECT_EQ(push_json_estimate({"abc", ""}), 102u);
  EXPECT_EQ(push_json_estimate({"a.txt", std::string(300, 'x')}), 506u);
  EXPECT_EQ(push_json_estimate({"b.txt", std::string(500, 'x')}), 774u);

  // Estimates 600, 400 and 100 against 1000: a sum of exactly the budget fits.
  const std::vector<PushFile> sized{{"p", std::string(3 * 125 - 2, 'x')}, {"q", std::string(228, 'x')},
                                    {"r", std::string(0, 'x')}};
  ASSERT_EQ(push_json_estimate(sized[0]), 598u);
  // The exact estimates are 598, 402 and 98. The first two add up to 1000 and share a batch, and
  // the third opens a new one.
  auto batches = split_resend_batches(sized, 1000);
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].size(), 2u);
  EXPECT_TRUE(split_resend_batches({}, 10).empty());
  // A file larger than the budget still gets a batch of its own and is not dropped, so the caller
  // has to check whether a batch really fits.
  EXPECT_EQ(split_resend_batches(sized, 1).size(), 3u);
}

// The commit is either a text or an object with a sha. An empty text counts as no commit, but an
// empty sha is returned as it is. A sha at the top level is not looked at.
TEST(PushForms, CommitOfAReply) {
  EXPECT_EQ(push_reply_commit(Json::parse(R"({"commit": "abc"})")), "abc");
  EXPECT_EQ(push_reply_commit(Json::parse(R"({"commit": {"sha": "def"}})")), "def");
  EXPECT_EQ(push_reply_commit(Json::parse(R"({"commit": {"sha": ""}})")), "");
  EXPECT_EQ(push_reply_commit(Json::parse(R"({"commit": ""})")), std::nullopt);
  EXPECT_EQ(push_reply_commit(Json::parse(R"({"sha": "top"})")), std::nullopt);
  EXPECT_EQ(push_reply_commit(Json::parse(R"({"commit": 5})")), std::nullopt);
}

// A wiki behind a firewall: forms holding "<script>" (or any form while `block_forms`) get the
// block page; JSON requests are committed unless `fail_json_at` names their number.
struct Resend : ::testing::Test {
  // The client is built from wiki and home, so both must be declared before it and outlive it.
  TempHome home;
  FakeWiki wiki;
  WikiClient client{wiki, home};
  bool block_forms = false;
  // Counts JSON requests over the whole test; it is not reset between two uploads.
  int json_seen = 0;
  // Counted from 1, since the counter is raised before the comparison. The initial 0 never
  // matches, so by default nothing fails.
  int fail_json_at = 0;
  std::vector<std::string> messages;  // of every request, in order ("form:" or "json:" first)

  Resend() {
    wiki.route("POST", "/api/pages/acme/widget/files", [this](const Request& r) {
      const bool form = r.header("Content-Type").starts_with("multipart/form-data");
      if (form) {
        const std::string_view key = "name=\"message\"\r\n\r\n";
        // This is the first byte of the message itself. It is read up to the next line break, so a
        // test message must fit on one line.
        const auto at = r.body.find(key) + key.size();
        messages.push_back("form:" + r.body.substr(at, r.body.find("\r\n", at) - at));
        // The search sees the raw body. A form carries file bytes as they are, so the tag is
        // found; a JSON request carries them in base64, which hides it. That difference is what
        // makes the resend get through.
        if (block_forms || r.body.find("<script>") != std::string::npos)
          return Reply::text(403, "error code: 1020");
        return Reply::json(200, R"({"commit": "form-commit"})");
      }
      const Json body = Json::parse(r.body);
      // Recorded before the reply is chosen, so a request that fails is in the list too.
      messages.push_back("json:" + body["message"].get<std::string>());
      if (++json_seen == fail_json_at) return Reply::json(500, R"({"error": "boom"})");
      return Reply::json(200, Json{{"commit", "json-" + std::to_string(json_seen)}, {"n", body["files"].size()}}.dump());
    });
  }
  // A refusal by the wiki arrives as a reply with its status; the error side of the result is for
  // uploads that got no reply. The low cap lets files of a few hundred bytes fill a batch.
  Result<JsonReply> upload(const std::vector<PushFile>& files, std::string message = "m", std::string cap = "1000") {
    MapEnv env;
    env.vars["ZORV_WIKI_JSON_UPLOAD_MAX_BYTES"] = cap;
    return upload_repo_files(*client, widget(), files, message, std::nullopt, Json::object(), env.lookup());
  }
};

// The size must be at least 8, or the resize would cut the tag itself.
PushFile html(const std::string& path, std::size_t size) {
  std::string s = "<script>";
  s.resize(size, 'x');
  return {path, s};
}

// Each file is estimated at 506, so two of them need 1012 and cannot share a request under the cap
// of 1000. The reply handed back is that of the last batch, with the number of resend requests
// added.
TEST_F(Resend, TextFilesTravelAsNumberedJson) {
  auto r = upload({html("a.txt", 300), html("c.txt", 300)});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body["_firewall_resent"], 2);
  EXPECT_EQ(r->body["commit"], "json-2");
  EXPECT_EQ(messages, (std::vector<std::string>{"form:m", "json:m (1/2)", "json:m (2/2)"}));
  // Index 0 is the blocked form, so index 1 is the first JSON request.
  const Json first = Json::parse(wiki.requests()[1].body);
  EXPECT_EQ(first["files"][0]["encoding"], "base64");
  EXPECT_EQ(*base64_decode_strict(first["files"][0]["content"].get<std::string>()), html("a.txt", 300).content);
}

TEST_F(Resend, GivingUpReturnsTheBlockedReply) {
  // Two ways to run out of room. The file b.txt is estimated at 774, below the cap of 1000, and
  // still does not fit, because the files get less than the full cap. In the second pair the file
  // needs only 122, but the message of 400 characters takes the room.
  for (auto [files, message] : {std::pair{std::vector<PushFile>{html("b.txt", 500)}, std::string("m")},
                                std::pair{std::vector<PushFile>{html("a.txt", 10)}, std::string(400, 'm')}}) {
    messages.clear();
    auto r = upload(files, message);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    // A reply body that is not JSON is kept as text under raw.
    EXPECT_EQ(r->body["raw"], "error code: 1020");
    // The decision is made before anything is sent again, so no part of the commit is left behind.
    EXPECT_EQ(messages.size(), 1u);
  }
}

TEST_F(Resend, BinariesFirstAsAFormThenTextBatches) {
  const PushFile png{"b.png", std::string("\x89PNG\0\0", 6)};
  // The binary stands between the two texts on purpose: it is still sent first, and the total of 3
  // counts its form together with the two JSON batches.
  auto r = upload({html("a.txt", 300), png, html("c.txt", 300)});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body["_firewall_resent"], 3);
  EXPECT_EQ(messages, (std::vector<std::string>{"form:m", "form:m (1/3)", "json:m (2/3)", "json:m (3/3)"}));
  EXPECT_NE(wiki.requests()[1].body.find("filename=\"b.png\""), std::string::npos);
  EXPECT_EQ(wiki.requests()[1].body.find("a.txt"), std::string::npos);

  // Only binaries: one more form, the message unchanged.
  messages.clear();
  // The replies are given in turn, the block page to the first form and the commit to the second.
  // This route takes the place of the fixture's handler, so nothing more is added to messages.
  wiki.route("POST", "/api/pages/acme/widget/files",
             {Reply::text(403, "error code: 1020"), Reply::json(200, R"({"commit": "x"})")});
  auto only = upload({png});
  ASSERT_TRUE(only);
  EXPECT_EQ(only->body, Json::parse(R"({"commit": "x", "_firewall_resent": 1})"));
}

TEST_F(Resend, ABinaryBlockedAgainJoinsTheJsonBatches) {
  block_forms = true;
  // The first resend plan is one form and one JSON batch, hence 1/2 on the form. When that form is
  // blocked as well, the plan is made anew with two JSON batches and the numbering starts again.
  // The blocked form is not part of the count of 2.
  auto r = upload({{"b.png", std::string(300, '\0')}, html("a.txt", 300)});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body["_firewall_resent"], 2);
  EXPECT_EQ(messages, (std::vector<std::string>{"form:m", "form:m (1/2)", "json:m (1/2)", "json:m (2/2)"}));
  // The binary is put behind the text files, so it travels in the last request.
  EXPECT_EQ(Json::parse(wiki.requests()[3].body)["files"][0]["path"], "b.png");

  // A binary too large for one JSON request gives the first block back.
  messages.clear();
  // The estimate is 96 + 14 + 1200 = 1310, over the cap of 1000. The second form keeps the plain
  // message because it was the only resend request planned.
  auto big = upload({{"big.bin", std::string(900, '\0')}});
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 403);
  EXPECT_EQ(messages, (std::vector<std::string>{"form:m", "form:m"}));
}

TEST_F(Resend, AFailureInTheMiddleIsReturnedAndEarlierCommitsStay) {
  fail_json_at = 2;
  // Three files of 506 each make three batches. The second is answered with 500, so the third is
  // not sent and that reply is returned as it is.
  auto r = upload({html("a.txt", 300), html("c.txt", 300), html("d.txt", 300)});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(messages, (std::vector<std::string>{"form:m", "json:m (1/3)", "json:m (2/3)"}));
}

TEST_F(Resend, OtherRefusalsAreReturnedAtOnce) {
  // The status alone does not start a resend: a 403 with a JSON error is an ordinary refusal,
  // unlike the firewall's block page.
  for (Reply reply : {Reply::json(403, R"({"error": "forbidden"})"), Reply::json(413, R"({"error": "too big"})")}) {
    wiki.clear_requests();
    wiki.route("POST", "/api/pages/acme/widget/files", reply);
    auto r = upload({html("a.txt", 10)});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, reply.status);
    EXPECT_EQ(wiki.request_count(), 1u);
  }
}

// Files on disk sent from their sources: the form is read from the files as it goes out.
struct Streamed : Resend {
  // The content member stays empty and the bytes are described by path, size, hash and stamp. The
  // stamp is taken after the stream has closed, since a later write would make it outdated at
  // once.
  PushFile on_disk(const std::string& path, const std::string& content) {
    const std::filesystem::path local = home.path() / path;
    std::filesystem::create_directories(local.parent_path());
    std::ofstream(local, std::ios::binary) << content;
    struct stat st {};
    // An expectation, because a fatal assertion cannot be used in a function that returns a value.
    EXPECT_EQ(::stat(local.c_str(), &st), 0);
    return PushFile{path, {},
                    std::make_shared<const PushSource>(PushSource{local, content.size(), *git_blob_hash(content),
                                                                  platform::file_stamp(st)})};
  }
  // The form as the program writes it in memory, with the boundary the request carried.
  static std::string expected_form(const Request& r, const std::vector<std::pair<std::string, std::string>>& parts) {
    const std::string type = r.header("Content-Type");
    // Takes everything after the equals sign, so the boundary must be the last parameter of the
    // header and unquoted.
    const std::string boundary = type.substr(type.find("boundary=") + 9);
    std::string out;
    for (const auto& [head, data] : parts) out += "--" + boundary + "\r\nContent-Disposition: form-data; " + head + "\r\n\r\n" + data + "\r\n";
    return out + "--" + boundary + "--\r\n";
  }
};

TEST_F(Streamed, TheBytesOnTheWireAreTheFormWrittenWhole) {
  std::string large(3 * 1024 * 1024 + 17, '\0');
  // The pattern repeats every 251 bytes, a prime, so it does not line up with buffers sized in
  // powers of two. A block that is repeated, skipped or swapped therefore changes the bytes.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 131 % 251);
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;
  };
  const std::vector<Case> cases{
      {{{"one.bin", "x"}}},
      {{{"empty", ""}, {"d/large.bin", large}, {"q\"uote.txt", "text\r\n--not a boundary\r\n"}}},
  };
  for (const auto& c : cases) {
    wiki.clear_requests();
    std::vector<PushFile> files;
    for (const auto& [path, content] : c.files) files.push_back(on_disk(path, content));
    // The mode map names a file that only the second case contains. It is sent whole in both,
    // which is why the modes part is expected each time.
    auto r = upload_repo_files(*client, widget(), files, "msg", std::string("dev"), Json{{"empty", "100755"}});
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->status, 200);
    const auto sent = wiki.requests();
    ASSERT_EQ(sent.size(), 1u);
    std::vector<std::pair<std::string, std::string>> parts{
        {"name=\"message\"", "msg"}, {"name=\"branch\"", "dev"}, {"name=\"modes\"", R"({"empty":"100755"})"}};
    // A quote in a file name is written as %22, because a bare one would end the quoted value.
    for (const auto& [path, content] : c.files)
      parts.push_back({"name=\"files\"; filename=\"" + (path == "q\"uote.txt" ? std::string("q%22uote.txt") : path) + "\"", content});
    // Compared inside EXPECT_TRUE so that a failure prints the size and not megabytes of body.
    EXPECT_TRUE(sent[0].body == expected_form(sent[0], parts)) << sent[0].body.size();
    // The length has to be worked out from the file sizes before their contents are read.
    EXPECT_EQ(sent[0].header("Content-Length"), std::to_string(sent[0].body.size()));
    auto read = parse_multipart(sent[0].header("Content-Type"), sent[0].body);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), parts.size());
    EXPECT_TRUE(read->back().data == c.files.back().second);
  }
}

// What is read is hashed as it goes: a file that is no longer the one hashed is refused before
// the piece holding its last byte is handed over, so the request never completes.
TEST_F(Streamed, AFileThatDiffersFromItsKeyNeverGivesItsLastByte) {
  // Read in pieces of 65536 bytes this takes four reads, the last one of 3392 bytes, so a refusal
  // can come after data has already been handed over.
  const std::string content(200000, 'a');
  struct Case {
    const char* what;
    std::function<void(PushSource&)> change;
  };
  const std::vector<Case> cases{
      {"other bytes, same stamp", [](PushSource& s) { s.hash = *git_blob_hash("something else"); }},
      {"a stamp from before a write", [](PushSource& s) { s.stamp.mtime.tv_nsec ^= 1; }},
      {"grown since", [](PushSource& s) { std::ofstream(s.local, std::ios::app) << "more"; }},
  };
  for (const auto& c : cases) {
    // The file is written anew in every round, which undoes the bytes appended by an earlier case.
    PushFile file = on_disk("f.bin", content);
    // The source is shared as const, so the change is made on a copy.
    PushSource source = *file.source;
    c.change(source);
    auto reader = push_source_reader(std::make_shared<const PushSource>(source));
    std::uint64_t given = 0;
    std::optional<Error> refused;
    // A refusal may come at the start or in the middle of reading; the loop below is skipped if it
    // has already happened.
    if (auto started = reader->start(); !started) refused = started.error();
    std::vector<char> room(65536);
    while (!refused && given < reader->size()) {
      auto n = reader->read(room.data(), room.size());
      if (!n) refused = n.error();
      else given += *n;
    }
    ASSERT_TRUE(refused) << c.what;
    // Some bytes may have been given out, but never all of them. The request has announced its
    // full length, so it cannot be taken as complete.
    EXPECT_LT(given, content.size()) << c.what;
    EXPECT_EQ(refused->text(), platform::path_text(source.local) + " changed while it was read; nothing was sent for it")
        << c.what;

    // Through the client: the refusal comes back as it is, and no request reached the wiki whole.
    wiki.clear_requests();
    // A file held in memory goes ahead of the changed one, which shows that the two kinds can be
    // mixed and that one bad source fails the whole upload.
    auto r = upload_repo_files(*client, widget(),
                               std::vector<PushFile>{{"a.txt", "held"}, {"f.bin", {}, std::make_shared<const PushSource>(source)}},
                               "m", std::nullopt, Json::object());
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().text(), refused->text());
    EXPECT_EQ(wiki.request_count(), 0u) << c.what;
  }
}

TEST_F(Streamed, TheFirewallResendReadsTheFilesAgain) {
  const PushFile text = on_disk("a.html", "<script>x</script>");
  const PushFile binary = on_disk("b.png", std::string("\x89PNG\0\0", 6));
  // Three requests follow: the blocked form, a form with the binary alone and one JSON batch with
  // the text. Each reads its file from disk once more.
  auto r = upload({text, binary});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->body["_firewall_resent"], 2);
  const auto sent = wiki.requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_NE(sent[1].body.find(std::string("\r\n\r\n\x89PNG\0\0\r\n", 11)), std::string::npos);
  EXPECT_EQ(*base64_decode_strict(Json::parse(sent[2].body)["files"][0]["content"].get<std::string>()),
            "<script>x</script>");

  // A text file written to while the first form was refused is refused when the resend reads
  // it, before any resend request.
  int forms = 0;
  wiki.route("POST", "/api/pages/acme/widget/files", [&](const Request& req) {
    if (!req.header("Content-Type").starts_with("multipart/form-data")) return Reply::json(200, R"({"commit": "j"})");
    if (++forms > 1) return Reply::json(200, R"({"commit": "b"})");
    // The first form has been read completely by now, so it passed its check. The append makes the
    // stamp taken earlier outdated for the next read.
    std::ofstream(home.path() / "a.html", std::ios::app) << "!";
    return Reply::text(403, "error code: 1020");
  });
  wiki.clear_requests();
  auto again = upload({text, binary});
  ASSERT_FALSE(again);
  // Not even the form with the binary was sent: the text file is read before the first resend
  // request, so nothing is committed in part.
  EXPECT_EQ(wiki.request_count(), 1u);
  EXPECT_EQ(again.error().text(), platform::path_text(home.path() / "a.html") + " changed while it was read; nothing was sent for it");
}

// A redirect that keeps the body sends the form again from its first byte, the files read anew.
TEST_F(Streamed, ARedirectKeepingTheBodySendsTheWholeFormAgain) {
  const PushFile file = on_disk("d/f.bin", std::string(300000, 'f'));
  // Status 307 obliges the client to repeat the method and the body, so a source that has been
  // read to its end must be able to start over.
  wiki.route("POST", "/api/pages/acme/widget/files", Reply::redirect(307, "/api/pages/acme/widget/files-again"));
  wiki.route("POST", "/api/pages/acme/widget/files-again", Reply::json(200, R"({"commit": "c"})"));
  auto r = upload_repo_files(*client, widget(), std::vector<PushFile>{file}, "m", std::nullopt, Json::object());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 200);
  const auto sent = wiki.requests();
  ASSERT_EQ(sent.size(), 2u);
  // The boundary is part of the body, so equality also shows that the second request kept the
  // first one's boundary.
  EXPECT_TRUE(sent[0].body == sent[1].body);
  auto parts = parse_multipart(sent[1].header("Content-Type"), sent[1].body);
  ASSERT_TRUE(parts);
  EXPECT_TRUE(parts->back().data == std::string(300000, 'f'));
}

}  // namespace
}  // namespace zw::test
