// The zip reader and extraction: the central directory walk over bytes in memory, then the
// extraction into a private folder, which must leave nothing beside its target and never write
// more than its bound (kept small here so that inputs reach it).
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "core/zip/zip_reader.h"
#include "fuzz_input.h"

namespace {

const std::filesystem::path& work_root() {
  static const std::filesystem::path root = [] {
    std::string templ = (std::filesystem::temp_directory_path() / "zorv-fuzz-zip-XXXXXX").string();
    const char* made = ::mkdtemp(templ.data());
    if (made == nullptr) std::abort();
    return std::filesystem::path(made);
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = zw::fuzz::text(data, size);
  (void)zw::zip::read_central_directory(zw::zip::MemorySource(bytes));

  const std::filesystem::path& root = work_root();
  const std::filesystem::path target = root / "out";
  std::error_code ec;
  std::filesystem::remove_all(target, ec);
  const zw::zip::ExtractLimit limit{.floor_bytes = 1 << 20, .ratio = 100};
  (void)zw::zip::extract_zip_bytes(bytes, target, {.limit = limit});
  // Nothing may be written past the bound.
  std::uintmax_t written = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(target, ec))
    if (entry.is_regular_file(ec)) written += entry.file_size(ec);
  zw::fuzz::require(written <= limit.bytes_for(bytes.size()));
  // Nothing may be written outside the target folder.
  for (const auto& entry : std::filesystem::directory_iterator(root, ec))
    zw::fuzz::require(entry.path().filename() == "out");
  std::filesystem::remove_all(target, ec);
  return 0;
}
