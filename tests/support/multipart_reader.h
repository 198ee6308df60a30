#pragma once
// A small multipart/form-data reader, written apart from the program's writer, so tests see the
// parts a server would see:
//
//   auto parts = zw::test::parse_multipart(request.header("Content-Type"), request.body);
//   ASSERT_TRUE(parts);
//   EXPECT_EQ((*parts)[0].name, "file");
//
// Parameter values are kept as they stand between their quotes; nothing is percent-decoded, so
// "%22" reads as sent.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zw::test {

struct FormPart {
  std::string name;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;  // the part's own Content-Type header, when it has one
  std::string data;
  std::vector<std::pair<std::string, std::string>> headers;  // every part header, in order
  bool operator==(const FormPart& o) const {
    return name == o.name && filename == o.filename && content_type == o.content_type && data == o.data;
  }
};

// The boundary parameter of a multipart Content-Type value; nothing when there is none.
std::optional<std::string> multipart_boundary(std::string_view content_type);

// The parts of a body; nothing when it is not a well-formed multipart body for that Content-Type.
std::optional<std::vector<FormPart>> parse_multipart(std::string_view content_type, std::string_view body);

}  // namespace zw::test
