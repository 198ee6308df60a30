/*
 * Assembles request paths from fixed text and run-time values, and ties each finished path to its
 * HTTP method. The value pieces made here merely record a text and its kind; the checking and
 * encoding happen in build, which knows the method. ApiPath then carries both to the client, which
 * gets the text back through for_method.
 */
#include "client/request_path.h"

#include <fmt/core.h>

#include "client/page_ref.h"
#include "support/text.h"

namespace zw {

Result<PathSegment> PathSegment::of(std::string_view value, std::string_view method, SegmentSource source) {
  return PathSegment(ZW_TRY(path_segment(value, method, source)));
}

Result<PathSegment> PathSegment::of_file_path(std::string_view path, std::string_view method) {
  return PathSegment(ZW_TRY(path_segments(path, method)));
}

Result<PathSegment> PathSegment::of_page_ref(std::string_view ref, std::string_view method, SegmentSource source) {
  return PathSegment(ZW_TRY(encode_page_ref(ref, method, source)));
}

PathPart value_segment(std::string_view value, SegmentSource source) {
  // The piece holds a view, not a copy, so the value must stay alive until build has run.
  return PathPart(PathPart::Kind::segment, value, source);
}

PathPart file_segments(std::string_view path) {
  return PathPart(PathPart::Kind::file_path, path, SegmentSource::typed);
}

PathPart page_segments(std::string_view ref, SegmentSource source) {
  return PathPart(PathPart::Kind::page_ref, ref, source);
}

Result<RequestPath> RequestPath::build(std::string_view method, std::initializer_list<PathPart> parts) {
  RequestPath path;
  path.method_ = std::string(method);
  for (const PathPart& part : parts) {
    switch (part.kind_) {
      case PathPart::Kind::fixed: path.text_ += part.text_; break;
      // Appended as it is: its gate already ran when the segment was made, with the method given
      // there.
      case PathPart::Kind::made: path.text_ += part.made_->text_; break;
      // A refusal returns from build at once, so the half-built path never reaches a caller.
      case PathPart::Kind::segment: path.text_ += ZW_TRY(path_segment(part.text_, method, part.source_)); break;
      case PathPart::Kind::file_path: path.text_ += ZW_TRY(path_segments(part.text_, method)); break;
      case PathPart::Kind::page_ref: path.text_ += ZW_TRY(encode_page_ref(part.text_, method, part.source_)); break;
    }
  }
  return path;
}

ApiPath::ApiPath(const RequestPath& built) : text_(built.text()), method_(built.method()) {}

Result<std::string_view> ApiPath::for_method(std::string_view method) const {
  // A method name is ASCII; request_by_method_name upper-cases the name it is given.
  if (!method_.empty() && ascii_lower(method_) != ascii_lower(method))
    return Error(fmt::format("internal error: a request path built for {} was to be sent as {}. Nothing was sent.",
                             method_, method));
  return text_;
}

}  // namespace zw
