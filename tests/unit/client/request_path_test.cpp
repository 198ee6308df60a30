#include "client/request_path.h"

#include <string>
#include <type_traits>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "support/client_test_util.h"
#include "support/fake_wiki.h"

namespace zw {
namespace {

using test::FakeWiki;
using test::Reply;
using test::TestClient;

// The door itself: a runtime string is no path piece and no path, and an encoded segment does not
// turn back into text that could be formatted into one.
static_assert(!std::is_convertible_v<std::string, PathPart>);
static_assert(!std::is_convertible_v<std::string, RequestPath>);
static_assert(!std::is_convertible_v<std::string_view, RequestPath>);
static_assert(!std::is_convertible_v<PathSegment, std::string>);
static_assert(!std::is_convertible_v<PathSegment, std::string_view>);
static_assert(!fmt::is_formattable<PathSegment>::value);
// Nor does a runtime string reach a client operation: a path is a literal, a built path or one of
// the named doors.
template <class Path>
constexpr bool takes_as_path = requires(const ApiClient& c, Path p) { c.get_json(p); };
template <class Path>
constexpr bool takes_as_request_path = requires(const ApiClient& c, Path p) { c.request("GET", p); };
template <class Path>
constexpr bool takes_as_bytes_path = requires(const ApiClient& c, Path p) { c.get_bytes(p); };
static_assert(!takes_as_path<std::string>);
static_assert(!takes_as_path<const std::string&>);
static_assert(!takes_as_request_path<std::string_view>);
static_assert(!takes_as_bytes_path<const char*>);
static_assert(!std::is_convertible_v<std::string, ApiPath>);
static_assert(!std::is_convertible_v<std::string_view, ApiPath>);
static_assert(takes_as_path<const RequestPath&>);
static_assert(requires(const ApiClient& c) { c.get_json("/api/me"); });
// A query comes from the query gate or is a literal.
static_assert(!std::is_convertible_v<std::string, PathQuery>);
static_assert(!std::is_convertible_v<std::string_view, PathQuery>);

TEST(RequestPath, EachValueIsEncodedOnceAsOneSegment) {
  struct Case {
    const char* value;
    const char* sent;
  } cases[] = {
      {"feat/x", "/api/x/feat%2Fx/y"},
      {"a?b=1", "/api/x/a%3Fb%3D1/y"},
      {"#3", "/api/x/%233/y"},
      {"100%", "/api/x/100%25/y"},
      {"%2F", "/api/x/%252F/y"},  // already-encoded text stays text: encoded once more, not decoded
      {"../etc", "/api/x/..%2Fetc/y"},
      {"a b", "/api/x/a%20b/y"},
      {"../a b/?#%", "/api/x/..%2Fa%20b%2F%3F%23%25/y"},
  };
  for (const Case& c : cases) {
    auto path = request_path("GET", {"/api/x/", value_segment(c.value), "/y"});
    ASSERT_TRUE(path) << c.value << ": " << path.error().text();
    EXPECT_EQ(path->text(), c.sent) << c.value;
    EXPECT_EQ(path->method(), "GET");
  }
}

TEST(RequestPath, RefusesWithTheGateOfItsOwnMethod) {
  // An empty value is a collection: fine to read, never to delete.
  EXPECT_EQ(request_path("GET", {"/api/x/", value_segment("")}).value().text(), "/api/x/");
  struct Refused {
    const char* method;
    const char* value;
    SegmentSource source;
  } refused[] = {
      {"GET", ".", SegmentSource::typed},
      {"POST", "..", SegmentSource::typed},
      {"DELETE", "", SegmentSource::typed},
      {"PUT", "", SegmentSource::reply},
  };
  for (const Refused& r : refused) {
    auto path = request_path(r.method, {"/api/x/", value_segment(r.value, r.source), "/y"});
    ASSERT_FALSE(path) << r.method << " '" << r.value << "'";
    EXPECT_EQ(path.error().text(),
              fmt::format("refused: '{}' cannot stand as a path segment. Nothing was sent.", r.value));
  }
  // The first refused piece is the one named.
  auto two = request_path("GET", {"/a/", value_segment(".."), "/", value_segment(".")});
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().text(), "refused: '..' cannot stand as a path segment. Nothing was sent.");
}

TEST(RequestPath, FilePathsPageReferencesAndMadeSegments) {
  EXPECT_EQ(request_path("GET", {"/files/", file_segments("docs/a b/#1.txt")}).value().text(),
            "/files/docs/a%20b/%231.txt");
  auto up = request_path("GET", {"/files/", file_segments("docs/../x")});
  ASSERT_FALSE(up);
  EXPECT_EQ(up.error().text(), "refused: 'docs/../x' holds a \"..\" path segment. Nothing was sent.");
  EXPECT_FALSE(request_path("DELETE", {"/files/", file_segments("docs/")}));

  EXPECT_EQ(request_path("GET", {"/api/pages/", page_segments("o w/s?x"), "/y"}).value().text(),
            "/api/pages/o%20w/s%3Fx/y");
  EXPECT_FALSE(request_path("GET", {"/api/pages/", page_segments("../s")}));

  const PathSegment made = PathSegment::of("a/b", "DELETE").value();
  EXPECT_EQ(made, "a%2Fb");
  EXPECT_EQ(request_path("DELETE", {"/x/", made, "/y"}).value().text(), "/x/a%2Fb/y");
  EXPECT_FALSE(PathSegment::of("", "DELETE"));
  EXPECT_EQ(PathSegment::of_file_path("a b/c", "GET").value(), "a%20b/c");

  EXPECT_EQ(request_path("GET", {"/x/", value_segment("v 1")}).value().with_query(PathQuery("?ref=main")).text(),
            "/x/v%201?ref=main");
}

TEST(RequestPath, GoesOnTheWireEncodedOnceWithItsMethod) {
  test::TempHome home;
  FakeWiki wiki(test::trusted_tls());
  wiki.fallback(Reply::json(200, "{}"));
  TestClient client(test::config_for(wiki.base_url()), {}, home);
  const std::string value = "../a b/?#%";
  ASSERT_TRUE(send_request(*client, request_path("DELETE", {"/api/x/", value_segment(value)}).value()));
  ASSERT_TRUE(
      send_request_by_method_name(*client, request_path("PATCH", {"/api/y/", value_segment(value)}).value(), Json{}));
  const auto requests = wiki.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "DELETE");
  EXPECT_EQ(requests[0].target, "/api/x/..%2Fa%20b%2F%3F%23%25");
  EXPECT_EQ(requests[0].path, "/api/x/" + value);
  EXPECT_EQ(requests[1].method, "PATCH");
  EXPECT_EQ(requests[1].target, "/api/y/..%2Fa%20b%2F%3F%23%25");
}

TEST(RequestPath, APathBuiltForOneMethodIsNotSentWithAnother) {
  test::TempHome home;
  FakeWiki wiki(test::trusted_tls());
  wiki.fallback(Reply::json(200, "{}"));
  TestClient client(test::config_for(wiki.base_url()), {}, home);
  const RequestPath for_delete = request_path("DELETE", {"/api/x/", value_segment("a")}).value();
  const std::string refused = "internal error: a request path built for DELETE was to be sent as GET. Nothing was sent.";
  auto got = client->get_json(for_delete);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), refused);
  auto bytes = client->get_bytes(for_delete);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().text(), refused);
  auto posted = client->request("POST", for_delete, Json::object());
  ASSERT_FALSE(posted);
  EXPECT_EQ(posted.error().text(),
            "internal error: a request path built for DELETE was to be sent as POST. Nothing was sent.");
  EXPECT_TRUE(wiki.requests().empty());
  // The method name is matched as the client sends it, upper-cased.
  ASSERT_TRUE(client->request_by_method_name("delete", for_delete));
  // A literal and a door carry no method of their own.
  ASSERT_TRUE(client->post_json("/api/x", Json::object()));
  ASSERT_TRUE(client->delete_json(ApiPath::handed_back_by_wiki("/api/next?page=2")));
  const auto requests = wiki.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "DELETE");
  EXPECT_EQ(requests[0].target, "/api/x/a");
  EXPECT_EQ(requests[2].target, "/api/next?page=2");
}

}  // namespace
}  // namespace zw
