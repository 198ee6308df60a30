#pragma once
// The request path builder: a path is fixed text the program wrote plus values that each pass a
// segment gate for the path's own method; commands reach the gates only through here. A user value
// has no other way into a path built here: a runtime string is not accepted as fixed text, and an
// encoded segment cannot be formatted into a string.
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/api_client.h"
#include "client/url.h"
#include "support/error.h"
#include "support/json.h"

namespace zw {

class PathQuery;
class QueryItem;

// Encoded path text that passed a segment gate (client/url.h: `path_segment` for one value,
// `path_segments` for a file path). Only the two makers below build one, and only the path builder and
// the query gate read it: it cannot be formatted into a string.
class PathSegment {
 public:
  // One value as one segment, checked for `method`; the refusals are `path_segment`'s.
  static Result<PathSegment> of(std::string_view value, std::string_view method,
                                SegmentSource source = SegmentSource::typed);
  // A "/"-separated file path, each segment on its own; the refusals are `path_segments`'s.
  static Result<PathSegment> of_file_path(std::string_view path, std::string_view method);
  // A page reference (see `page_segments`), checked for `method`; the refusals are `encode_page_ref`'s.
  static Result<PathSegment> of_page_ref(std::string_view ref, std::string_view method,
                                         SegmentSource source = SegmentSource::typed);

  bool operator==(std::string_view encoded) const { return text_ == encoded; }

 private:
  explicit PathSegment(std::string text) : text_(std::move(text)) {}
  friend class RequestPath;
  // The query gate (commands/common/query_string.h) puts a segment in a query as it is.
  friend PathQuery build_query_string(const std::vector<QueryItem>& items);
  std::string text_;
};

// One piece of a request path. Fixed text is a literal or a compile-time constant; anything that
// comes at run time goes in as one of the value pieces below.
class PathPart {
 public:
  template <std::size_t N>
  consteval PathPart(const char (&fixed)[N]) : kind_(Kind::fixed), text_(fixed, N - 1) {}
  consteval PathPart(std::string_view fixed) : kind_(Kind::fixed), text_(fixed) {}
  PathPart(const PathSegment& made) : kind_(Kind::made), made_(&made) {}

 private:
  enum class Kind { fixed, made, segment, file_path, page_ref };
  PathPart(Kind kind, std::string_view text, SegmentSource source) : kind_(kind), text_(text), source_(source) {}
  friend PathPart value_segment(std::string_view value, SegmentSource source);
  friend PathPart file_segments(std::string_view path);
  friend PathPart page_segments(std::string_view ref, SegmentSource source);
  friend class RequestPath;

  Kind kind_;
  std::string_view text_;
  SegmentSource source_ = SegmentSource::typed;
  const PathSegment* made_ = nullptr;
};

// A value that stands as one segment (`path_segment` for the path's method).
PathPart value_segment(std::string_view value, SegmentSource source = SegmentSource::typed);
// A "/"-separated file path, each segment encoded on its own (`path_segments`).
PathPart file_segments(std::string_view path);
// A page reference: owner and slug as two segments, or a bare slug or public id as one.
PathPart page_segments(std::string_view ref, SegmentSource source = SegmentSource::typed);

// A query the query gate built: "" or "?k=v&...", its values percent-encoded. Only the gate
// (build_query_string) makes one from text; a fixed query is a literal.
class PathQuery {
 public:
  // A query the program wrote, as a literal: PathQuery("?force=true").
  struct Fixed {
    template <std::size_t N>
    consteval Fixed(const char (&fixed)[N]) : text(fixed, N - 1) {}
    std::string_view text;
  };
  explicit PathQuery(Fixed fixed) : text_(fixed.text) {}
  // For the query gate only (a rules row keeps it there).
  static PathQuery from_query_gate(std::string text) { return PathQuery(Gate{}, std::move(text)); }
  const std::string& text() const { return text_; }

 private:
  struct Gate {};
  PathQuery(Gate, std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// A request path with the method it is built for. The first refusal of a piece is the result;
// nothing is sent. The client's operations take it as an ApiPath (client/api_path.h), and one
// whose method differs from the one it is sent with is refused as an internal error.
class RequestPath {
 public:
  static Result<RequestPath> build(std::string_view method, std::initializer_list<PathPart> parts);

  const std::string& method() const { return method_; }
  const std::string& text() const { return text_; }
  // The same path with a query the query gate built.
  RequestPath with_query(const PathQuery& query) const {
    RequestPath out = *this;
    out.text_ += query.text();
    return out;
  }

 private:
  RequestPath() = default;
  std::string method_;
  std::string text_;
};

inline Result<RequestPath> request_path(std::string_view method, std::initializer_list<PathPart> parts) {
  return RequestPath::build(method, parts);
}

// A built path goes with the method it was built for.
inline Result<JsonReply> send_request(const ApiClient& client, const RequestPath& path,
                                      const std::optional<Json>& body = {}, TimeLimit limit = {}) {
  return client.request(path.method(), path, body, limit);
}
inline Result<JsonReply> send_request_by_method_name(const ApiClient& client, const RequestPath& path,
                                                     const std::optional<Json>& body = {}, TimeLimit limit = {}) {
  return client.request_by_method_name(path.method(), path, body, limit);
}

}  // namespace zw
