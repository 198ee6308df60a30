#include "client/url.h"

#include <gtest/gtest.h>

#include "support/client_test_util.h"

namespace zw {
namespace {

constexpr const char* kBase = "https://wiki.example";

std::string sent(std::string_view base, std::string_view path) {
  auto r = build_url(base, path);
  if (!r) return "ERROR: " + r.error().text();
  return r->url.text();
}

TEST(UrlGuard, JoinsPathsUnderTheBase) {
  EXPECT_EQ(sent(kBase, "api/status"), "https://wiki.example/api/status");
  EXPECT_EQ(sent(kBase, "/api/status"), "https://wiki.example/api/status");
  EXPECT_EQ(sent(kBase, "?q=1"), "https://wiki.example/?q=1");
  EXPECT_EQ(sent(kBase, ""), "https://wiki.example/");
  EXPECT_EQ(build_url(kBase, "?q=1")->text, "https://wiki.example?q=1");
  // An absolute URL on the wiki itself, case and blanks around it.
  auto abs = build_url(kBase, "  HTTPS://WIKI.example/Api  ");
  ASSERT_TRUE(abs) << abs.error().text();
  EXPECT_EQ(abs->text, "HTTPS://WIKI.example/Api");
  EXPECT_TRUE(build_url("https://wiki.example:443", "https://wiki.example/x"));
  // The parsed host is the one the token rules judged.
  EXPECT_EQ(build_url("http://[::1]:8080", "/x")->url.host(), url_host("http://[::1]:8080"));
  EXPECT_EQ(build_url("http://LocalHost:8080", "/x")->url.host(), url_host("http://LocalHost:8080"));
  // Stays on the wiki's host: these are paths, not other authorities.
  EXPECT_EQ(sent(kBase, "//elsewhere.example/x"), "https://wiki.example//elsewhere.example/x");
  EXPECT_EQ(sent(kBase, "/@elsewhere.example/x"), "https://wiki.example/@elsewhere.example/x");
  EXPECT_EQ(sent(kBase, "\\\\elsewhere.example\\x"), "https://wiki.example///elsewhere.example/x");
}

TEST(UrlGuard, CleansTheTextBeforeParsing) {
  EXPECT_EQ(sent(kBase, "/a b/\"q\"<>`{x}?v=a b{"), "https://wiki.example/a%20b/%22q%22%3C%3E%60%7Bx%7D?v=a%20b{");
  EXPECT_EQ(sent(kBase, "/a\t\r\nb"), "https://wiki.example/ab");
  EXPECT_EQ(sent(kBase, "/m\xC3\xBC"), "https://wiki.example/m%C3%BC");
  EXPECT_EQ(sent(kBase, "/a/./b/."), "https://wiki.example/a/b/");
  EXPECT_EQ(sent(kBase, "/a/%2E/b"), "https://wiki.example/a/b");
  EXPECT_EQ(sent(kBase, "/a?x=/../y"), "https://wiki.example/a?x=/../y");  // the query is not a path
  // A host beyond ASCII is sent in its IDNA form; the path keeps its percent-encoding.
  EXPECT_EQ(sent("https://wik\xC3\xAD.example:8443", "/m\xC3\xBC"), "https://xn--wik-tma.example:8443/m%C3%BC");
  auto bad = build_url("https://a\xE2\x80\x8D.example", "/x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(),
            "refused: 'https://a\xE2\x80\x8D.example' holds a host name that is not valid. Nothing was sent.");
}

TEST(UrlGuard, Refusals) {
  struct Case {
    const char* base;
    const char* path;
    const char* message;
  };
  const Case cases[] = {
      {kBase, "/api/../admin", "refused: '/api/../admin' holds a \"..\" path segment. Nothing was sent."},
      {kBase, "/api/%2e%2E/admin", "refused: '/api/%2e%2E/admin' holds a \"..\" path segment. Nothing was sent."},
      {kBase, "/api/.%2e", "refused: '/api/.%2e' holds a \"..\" path segment. Nothing was sent."},
      {kBase, "/a\\..\\b", "refused: '/a\\..\\b' holds a \"..\" path segment. Nothing was sent."},
      {kBase, "https://other.example:8443/x",
       "refused: 'https://other.example:8443/x' would go to other.example:8443, not the wiki at https://wiki.example. "
       "Nothing was sent; the CLI only talks to (and sends your token to) the configured wiki. Give a path such as "
       "/api/..."},
      {kBase, "http://wiki.example/x",
       "refused: 'http://wiki.example/x' would go to wiki.example, not the wiki at https://wiki.example. Nothing was "
       "sent; the CLI only talks to (and sends your token to) the configured wiki. Give a path such as /api/..."},
      // The message shows the address without its user name (which may hold a password).
      {kBase, "https://wiki.example@elsewhere.example/x",
       "refused: 'https://elsewhere.example/x' holds a user name in its host part. Nothing was sent."},
      {kBase, "https://me:sekret@elsewhere.example/x?token=t#f",
       "refused: 'https://elsewhere.example/x' holds a user name in its host part. Nothing was sent."},
      {kBase, "https://elsewhere.example\\@wiki.example/x",
       "refused: 'https://elsewhere.example\\@wiki.example/x' holds a backslash in its host part. Nothing was sent."},
  };
  for (const auto& c : cases) {
    auto r = build_url(c.base, c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().text(), c.message);
  }
  auto not_url = build_url("", "/api");
  ASSERT_FALSE(not_url);
  EXPECT_EQ(not_url.error().outermost(), "'' is not a URL");
  auto bad_port = build_url(kBase, "https://wiki.example:99999/x");
  ASSERT_FALSE(bad_port);
  EXPECT_EQ(bad_port.error().outermost(), "'https://wiki.example:99999/x' does not make a URL under https://wiki.example");
}

TEST(UrlHost, WhatwgLikeHosts) {
  struct Case {
    const char* url;
    const char* host;
  };
  const Case cases[] = {
      {"https://Wiki.Example:8443/x", "wiki.example"},
      {"http://user:pw@host.example/", "host.example"},
      {"http://[::1]:8080/", "[::1]"},
      {"http://127.1/", "127.0.0.1"},
      {"http://0x7f.0.0.1/", "127.0.0.1"},
      {"https:\\\\evil.example\\x", "evil.example"},
      {"  https://a.example  ", "a.example"},
      {"https://a.example:99999/", ""},
      {"not a url", ""},
      {"", ""},
      {"mailto:x@y", ""},
      {"http://", ""},
      {"http://256.1.1.1.1/", ""},
      // Names beyond ASCII: their IDNA form, the one the request uses.
      {"https://WIK\xC3\x8D.example/x", "xn--wik-tma.example"},
      {"https://\xEF\xBD\x97iki.example/", "wiki.example"},  // a full-width letter maps to ASCII
      {"https://a\xE2\x80\x8D.example/", ""},                // a joiner where none may stand
  };
  for (const auto& c : cases) EXPECT_EQ(url_host(c.url), c.host) << c.url;
}

TEST(TrustedHosts, BuiltInsAndLists) {
  test::MapEnv none;
  for (const char* h : {"localhost", "127.0.0.1", "::1", "[::1]", "zorv.wiki", "api.zorv.wiki", "a.zorv.internal"})
    EXPECT_TRUE(is_trusted_registry_host(h, none.lookup())) << h;
  for (const char* h : {"", "zorv.internal", "evilzorv.wiki", "zorv.wiki.evil", "127.0.0.2", "wiki.example"})
    EXPECT_FALSE(is_trusted_registry_host(h, none.lookup())) << h;

  test::MapEnv listed{{{"ZORV_WIKI_TRUSTED_REGISTRY_HOSTS", "other.example,  Wiki.EXAMPLE , x:443"}}};
  EXPECT_TRUE(is_trusted_registry_host("wiki.example", listed.lookup()));
  EXPECT_FALSE(is_trusted_registry_host("x", listed.lookup()));
  EXPECT_FALSE(is_trusted_registry_host("", test::MapEnv{{{"ZORV_WIKI_TRUSTED_REGISTRY_HOSTS", ""}}}.lookup()));
  // The first variable wins whenever it is set, even empty.
  test::MapEnv both{{{"ZORV_WIKI_TRUSTED_REGISTRY_HOSTS", ""}, {"ZORVPKG_TRUSTED_REGISTRY_HOSTS", "wiki.example"}}};
  EXPECT_FALSE(is_trusted_registry_host("wiki.example", both.lookup()));
  test::MapEnv second{{{"ZORVPKG_TRUSTED_REGISTRY_HOSTS", "wiki.example"}}};
  EXPECT_TRUE(is_trusted_registry_host("wiki.example", second.lookup()));

  EXPECT_TRUE(is_loopback_host("127.8.9.10"));
  EXPECT_FALSE(is_loopback_host("127.0.0.1.example"));
}

TEST(SameOriginPolicy, FollowsOnlyOnTheFirstOriginWhileShort) {
  std::vector<std::string> chain{"https://w.example/a"};
  EXPECT_TRUE(same_origin_redirect_policy({"https://w.example:443/b", chain}));
  EXPECT_FALSE(same_origin_redirect_policy({"https://w.example:444/b", chain}));
  EXPECT_FALSE(same_origin_redirect_policy({"http://w.example/b", chain}));
  EXPECT_FALSE(same_origin_redirect_policy({"https://W2.example/b", chain}));
  EXPECT_FALSE(same_origin_redirect_policy({"https://w.example/b", {}}));
  chain.resize(9, "https://w.example/x");
  EXPECT_TRUE(same_origin_redirect_policy({"https://w.example/b", chain}));
  chain.push_back("https://w.example/y");
  EXPECT_FALSE(same_origin_redirect_policy({"https://w.example/b", chain}));
}

}  // namespace
}  // namespace zw

namespace zw {
namespace {

TEST(PathSegment, EncodesOrRefusesValuesThatWouldMoveTheRequest) {
  EXPECT_EQ(path_segment("feat/x", "DELETE").value(), "feat%2Fx");
  EXPECT_EQ(path_segment("a b", "GET").value(), "a%20b");
  EXPECT_EQ(path_segment("", "GET").value(), "");
  EXPECT_EQ(path_segment("...", "DELETE").value(), "...");
  EXPECT_EQ(path_segment("981", "GET", SegmentSource::reply).value(), "981");
  struct Refused {
    const char* value;
    const char* method;
    SegmentSource source;
  };
  for (auto [value, method, source] : {Refused{".", "GET", SegmentSource::typed},
                                       {"..", "POST", SegmentSource::typed},
                                       {"", "DELETE", SegmentSource::typed},
                                       {".", "DELETE", SegmentSource::reply},
                                       {"..", "PUT", SegmentSource::reply},
                                       {"", "GET", SegmentSource::reply},
                                       {"", "PUT", SegmentSource::reply}}) {
    auto r = path_segment(value, method, source);
    ASSERT_FALSE(r) << value << " " << method;
    EXPECT_EQ(r.error().text(), fmt::format("refused: '{}' cannot stand as a path segment. Nothing was sent.", value));
  }
}

TEST(PathSegments, EachSegmentEncodedDotsDroppedOrRefused) {
  struct Case {
    const char* path;
    const char* method;
    const char* sent;     // nullptr: refused
    const char* refusal;  // the refusal's text, with {} for the path
  } cases[] = {
      {"docs/a b/#1.txt", "GET", "docs/a%20b/%231.txt", nullptr},
      {"docs/./a.txt", "DELETE", "docs/a.txt", nullptr},
      {"./a.txt", "DELETE", "a.txt", nullptr},
      {"docs/.", "GET", "docs/", nullptr},
      {"docs/", "GET", "docs/", nullptr},
      {"", "GET", "", nullptr},
      {"%2e%2e/x", "GET", "%252e%252e/x", nullptr},  // the text itself, encoded: no dot segment
      {"...", "DELETE", "...", nullptr},
      {"a/../b", "GET", nullptr, "refused: '{}' holds a \"..\" path segment. Nothing was sent."},
      {"..", "DELETE", nullptr, "refused: '{}' holds a \"..\" path segment. Nothing was sent."},
      {"", "DELETE", nullptr, "refused: '{}' cannot stand as a path segment. Nothing was sent."},
      {".", "DELETE", nullptr, "refused: '{}' cannot stand as a path segment. Nothing was sent."},
      {"docs/", "DELETE", nullptr, "refused: '{}' cannot stand as a path segment. Nothing was sent."},
      {"docs/.", "DELETE", nullptr, "refused: '{}' cannot stand as a path segment. Nothing was sent."},
      {"./", "DELETE", nullptr, "refused: '{}' cannot stand as a path segment. Nothing was sent."},
  };
  for (const Case& c : cases) {
    auto r = path_segments(c.path, c.method);
    if (c.sent) {
      ASSERT_TRUE(r) << c.path << " " << c.method << ": " << r.error().text();
      EXPECT_EQ(*r, c.sent) << c.path << " " << c.method;
    } else {
      ASSERT_FALSE(r) << c.path << " " << c.method << ": " << *r;
      EXPECT_EQ(r.error().text(), fmt::format(fmt::runtime(c.refusal), c.path));
    }
  }
}

}  // namespace
}  // namespace zw
