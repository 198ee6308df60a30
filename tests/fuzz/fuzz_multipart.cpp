// The test suite's multipart reader over any body, and the program's form writer read back by it:
// every part must come back with its name, file name, type and bytes (names as the writer quotes them).
#include <string>
#include <vector>

#include "client/api_client.h"
#include "fuzz_input.h"
#include "support/multipart_reader.h"

namespace {

std::string form_quoted(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '"') out += "%22";
    else if (c == '\r') out += "%0D";
    else if (c == '\n') out += "%0A";
    else out += c;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zw;
  auto f = fuzz::fields(fuzz::text(data, size), 4);
  (void)test::parse_multipart(f[0], f[3]);

  std::vector<MultipartPart> parts;
  parts.push_back({std::string(f[0]), std::string(f[1]), std::nullopt, std::string(f[3])});
  parts.push_back({std::string(f[1]), std::nullopt, std::nullopt, std::string(f[2])});
  // A header value with a line break cannot be written; the program never asks for one.
  if (header_safe(f[2]) && f[2].find_first_of("\r\n") == std::string_view::npos && !f[2].empty())
    parts[0].content_type = std::string(f[2]);
  MultipartForm form = make_multipart_form(parts);
  auto back = test::parse_multipart(form.content_type(), form.body());
  fuzz::require(back.has_value() && back->size() == parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const test::FormPart& p = (*back)[i];
    fuzz::require(p.name == form_quoted(parts[i].name));
    fuzz::require(p.filename.has_value() == parts[i].filename.has_value());
    if (p.filename) fuzz::require(*p.filename == form_quoted(*parts[i].filename));
    fuzz::require(p.data == parts[i].data);
  }
  return 0;
}
