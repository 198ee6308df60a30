// What `page thumbnail` takes from the wiki's replies: a body as JSON or raw text, a content type
// as an extension, and a page reference as a file name (never empty, ".", ".." or holding "/").
#include <cstdlib>

#include "commands/page/thumbnail.h"
#include "commands/page/thumbnail_fetch.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = zw::fuzz::text(data, size);
  (void)zw::page::parse_json_or_raw(bytes);
  (void)zw::page::image_extension(bytes);
  for (bool long_name : {false, true}) {
    const std::string stem = zw::page::thumbnail_file_stem(bytes, long_name);
    if (stem.empty() || stem == "." || stem == ".." || stem.find('/') != std::string::npos) std::abort();
  }
  return 0;
}
