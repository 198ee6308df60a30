/*
 * Pins down how page references, package specs, page kinds and thread URLs are taken apart, and
 * how a reference becomes a request path. The parsing tests are tables of pure calls. The last
 * test sends short references through a real client to a fake wiki, since completing them takes a
 * lookup.
 */
#include "client/page_ref.h"

#include <array>

#include <gtest/gtest.h>

#include "support/client_test_util.h"
#include "support/fake_wiki.h"

namespace zw {
namespace {

// The split is at the first slash, so "a/b/c" has the slug "b/c", whose own slash is sent as %2F
// to keep it one path segment. An owner that is missing differs from one that is empty:
// "pg_123abc" has none, "/bolt" has "".
TEST(PageRef, SplitAndEncode) {
  struct Case {
    const char* ref;
    std::optional<std::string> owner;
    const char* slug;
    const char* encoded;
  };
  const Case cases[] = {
      {"acme/bolt-m3", "acme", "bolt-m3", "acme/bolt-m3"},
      {"a/b/c", "a", "b/c", "a/b%2Fc"},
      {"pg_123abc", std::nullopt, "pg_123abc", "pg_123abc"},
      {"acme/", "acme", "", "acme/"},
      {"/bolt", "", "bolt", "/bolt"},
      {"acme/m3 bolt", "acme", "m3 bolt", "acme/m3%20bolt"},
      {"acme/m\xC3\xBC", "acme", "m\xC3\xBC", "acme/m%C3%BC"},
      {"", std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    auto r = split_page_ref(c.ref);
    EXPECT_EQ(r.owner, c.owner) << c.ref;
    EXPECT_EQ(r.slug, c.slug) << c.ref;
    EXPECT_EQ(encode_page_ref(c.ref, "GET").value(), c.encoded) << c.ref;
  }
  // An owner or slug that would move the request to another resource is refused in every method.
  for (std::string_view method : {"GET", "POST", "DELETE"})
    for (std::string_view ref : {".", "..", "ada/.", "ada/..", "./x", "../x"}) {
      auto r = encode_page_ref(ref, method);
      ASSERT_FALSE(r) << ref << " " << method;
      EXPECT_NE(r.error().text().find("cannot stand as a path segment. Nothing was sent."), std::string::npos);
    }
  // Only a part that is exactly "." or ".." is refused. A name that merely begins with a dot
  // passes, even in a delete.
  EXPECT_EQ(encode_page_ref("ada/.x", "DELETE").value(), "ada/.x");
}

// An empty owner or slug reaches the path in a GET or a POST; a delete never lands on a collection,
// and a reference taken from a reply that leaves a part empty names no page at all.
TEST(PageRef, EmptyPartsDependOnMethodAndSource) {
  struct Case {
    const char* ref;
    const char* method;
    SegmentSource source;
    std::optional<std::string> encoded;  // nothing: refused, naming the empty value
  };
  // The same "acme/" passes as typed in a GET but is refused in a DELETE, or in a GET when it
  // comes from a reply. The last row shows that a complete reference from a reply may still be
  // deleted.
  const Case cases[] = {
      {"acme/", "GET", SegmentSource::typed, "acme/"},
      {"/bolt", "POST", SegmentSource::typed, "/bolt"},
      {"", "GET", SegmentSource::typed, ""},
      {"acme/", "DELETE", SegmentSource::typed, std::nullopt},
      {"/bolt", "DELETE", SegmentSource::typed, std::nullopt},
      {"", "DELETE", SegmentSource::typed, std::nullopt},
      {"acme/", "GET", SegmentSource::reply, std::nullopt},
      {"/bolt", "POST", SegmentSource::reply, std::nullopt},
      {"acme/bolt", "DELETE", SegmentSource::reply, "acme/bolt"},
  };
  for (const Case& c : cases) {
    auto r = encode_page_ref(c.ref, c.method, c.source);
    if (c.encoded) {
      ASSERT_TRUE(r) << c.ref << " " << c.method;
      EXPECT_EQ(*r, *c.encoded);
    } else {
      ASSERT_FALSE(r) << c.ref << " " << c.method;
      // The text is the same whether the owner, the slug or the whole reference is empty, because
      // it quotes the empty part and not the reference.
      EXPECT_EQ(r.error().text(), "refused: '' cannot stand as a path segment. Nothing was sent.");
    }
  }
  EXPECT_TRUE(is_full_page_ref("a/b"));
  // The "pg_" prefix outweighs the slash, so such a reference still has to be looked up.
  EXPECT_FALSE(is_full_page_ref("pg_a/b"));
  EXPECT_FALSE(is_full_page_ref("bolt"));
}

TEST(PageRef, PackageSpecAndSource) {
  struct Case {
    const char* spec;
    const char* name;
    const char* version;
  };
  // The split is at the last "@", except that one at the very start belongs to the scope: "a@b@c"
  // gives "a@b" and "c", while "@scope/tool" stays whole. A missing or empty version becomes
  // "latest".
  for (const auto& c : std::initializer_list<Case>{{"tool@1.2.0", "tool", "1.2.0"},
                                                    {"@scope/tool@2", "@scope/tool", "2"},
                                                    {"@scope/tool", "@scope/tool", "latest"},
                                                    {"tool@", "tool", "latest"},
                                                    {"a@b@c", "a@b", "c"},
                                                    {"tool", "tool", "latest"}}) {
    auto s = split_package_spec(c.spec);
    EXPECT_EQ(s.name, c.name) << c.spec;
    EXPECT_EQ(s.version, c.version) << c.spec;
  }
  EXPECT_EQ(split_ref_at_version("kicad", std::nullopt).dump(), R"("kicad")");
  EXPECT_EQ(split_ref_at_version("kicad@8.0", std::nullopt).dump(), R"({"tool":"kicad","version":"8.0"})");
  EXPECT_EQ(split_ref_at_version("kicad", std::string("https://x")).dump(), R"({"tool":"kicad","url":"https://x"})");
  // Unlike a package spec, this splits at the first "@", so "8@9" is the version. If the name or
  // the version would be empty, as in the next two checks, the text stays a plain string.
  EXPECT_EQ(split_ref_at_version("kicad@8@9", std::string("u")).dump(), R"({"tool":"kicad","version":"8@9","url":"u"})");
  EXPECT_EQ(split_ref_at_version("@x@1", std::nullopt).dump(), R"("@x@1")");
  EXPECT_EQ(split_ref_at_version("tool@", std::nullopt).dump(), R"("tool@")");
}

TEST(PageRef, KindAliases) {
  // Only "hardware" is translated, in any letter case but without trimming. Other kinds come back
  // unchanged, including their capitals.
  EXPECT_EQ(normalize_page_kind("hardware"), "component");
  EXPECT_EQ(normalize_page_kind("HardWare"), "component");
  EXPECT_EQ(normalize_page_kind(" hardware"), " hardware");
  EXPECT_EQ(normalize_page_kind("Component"), "Component");
  EXPECT_EQ(display_page_kind("component"), "hardware");
  EXPECT_EQ(display_page_kind("HARDWARE"), "hardware");
  // The way back is stricter: "component" is matched by exact case, although "HARDWARE" above is
  // accepted in capitals.
  EXPECT_EQ(display_page_kind("Component"), "Component");
  EXPECT_EQ(display_page_kind("board"), "board");
}

TEST(PageRef, OuterSlashes) {
  // All slashes at both ends go, but doubled ones inside stay. A space at the end shields the
  // slash next to it, as " /a/ " shows.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""}, {"/", ""}, {"///", ""}, {"acme/bolt", "acme/bolt"}, {"/acme/bolt/", "acme/bolt"},
      {"//acme//bolt//", "acme//bolt"}, {" /a/ ", " /a/ "}, {"docs/sub/", "docs/sub"},
  };
  for (const auto& [given, trimmed] : cases) EXPECT_EQ(trim_outer_slashes(given), trimmed) << given;
}

TEST(PageRef, ThreadUrls) {
  const std::array<std::string_view, 1> issues{"issues"};
  // Surrounding spaces, the host, the query and the fragment are all dropped before the page and
  // number are read.
  auto r = parse_thread_url("  https://zorv.wiki/acme/bolt/issues/12?x=1#c  ", issues);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->page, "acme/bolt");
  EXPECT_EQ(r->number, "12");
  EXPECT_TRUE(parse_thread_url("acme/bolt/issues/12", issues));
  EXPECT_TRUE(parse_thread_url("localhost/acme/bolt/issues/12", issues));
  EXPECT_TRUE(parse_thread_url("127.0.0.1:8080/acme/bolt/issues/12/", issues));
  // Without a scheme, a plain word such as "host" is not taken for a host name, though "localhost"
  // is, so the path has one part too many.
  EXPECT_FALSE(parse_thread_url("host/acme/bolt/issues/12", issues));
  EXPECT_FALSE(parse_thread_url("acme/bolt/issues/12a", issues));
  EXPECT_FALSE(parse_thread_url("acme/bolt/pulls/12", issues));
  EXPECT_FALSE(parse_thread_url("https://zorv.wiki/acme/bolt/issues", issues));
  // The leading slash leaves the owner empty, so there is no full page to name.
  EXPECT_FALSE(parse_thread_url("/bolt/issues/3", issues));
}

// A full reference is returned without a request. Any other is looked up, and owner and slug come
// from the reply. When the lookup fails or the reply names no usable page, the given reference is
// returned, so the caller gets no error.
TEST(PageRef, CanonicalLooksUpOnlyWhatIsNotFull) {
  test::TempHome home;
  test::FakeWiki wiki;
  wiki.route("GET", "/api/pages/bolt", test::Reply::json(200, R"({"page":{"owner":"acme","slug":"bolt"}})"));
  wiki.route("GET", "/api/pages/pg_1/x", test::Reply::json(200, R"({"page":{"owner":"o","slug":"s"}})"));
  wiki.route("GET", "/api/pages/gone", test::Reply::json(404, R"({"error":"missing"})"));
  // The slug is a number, so this successful reply is no more use than a failed one.
  wiki.route("GET", "/api/pages/odd", test::Reply::json(200, R"({"page":{"owner":"acme","slug":7}})"));
  // A reply with an empty owner or slug names no page: the reference stays as typed.
  wiki.route("GET", "/api/pages/blank", test::Reply::json(200, R"({"page":{"owner":"","slug":"blank"}})"));
  wiki.route("GET", "/api/pages/hollow", test::Reply::json(200, R"({"page":{"owner":"acme","slug":""}})"));
  test::TestClient client(test::config_for(wiki.base_url()), {}, home);
  ASSERT_TRUE(client.client);

  EXPECT_EQ(canonical_page_ref(*client, "/acme/bolt/"), "acme/bolt");
  // This has to be checked before the first lookup, since later calls add to the count.
  EXPECT_EQ(wiki.request_count(), 0u);
  EXPECT_EQ(canonical_page_ref(*client, "bolt"), "acme/bolt");
  EXPECT_EQ(canonical_page_ref(*client, "pg_1/x"), "o/s");
  // The slash goes out unescaped because "pg_1" and "x" are encoded as two segments, even though
  // the reference is not a full one.
  EXPECT_EQ(wiki.requests().back().target, "/api/pages/pg_1/x");
  EXPECT_EQ(canonical_page_ref(*client, "gone"), "gone");
  EXPECT_EQ(canonical_page_ref(*client, "odd"), "odd");
  EXPECT_EQ(canonical_page_ref(*client, "blank"), "blank");
  EXPECT_EQ(canonical_page_ref(*client, "hollow"), "hollow");
}

}  // namespace
}  // namespace zw
