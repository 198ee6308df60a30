// Names found in folders, read as temporaries: the one pattern, the owner it names, the staging
// form. Every name this program makes must read back as its own.
#include <chrono>
#include <string>

#include "fuzz_input.h"
#include "platform/temp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zw;
  auto f = fuzz::fields(fuzz::text(data, size), 2);
  const std::string_view name = f[0];
  const std::chrono::system_clock::time_point epoch{};
  (void)platform::is_temp_name(name);
  (void)platform::has_staging_form(name);
  (void)platform::is_orphan_temp(name, epoch, epoch);
  const std::string target(f[1]);
  if (!target.empty() && target.find('/') == std::string::npos && target.find('\0') == std::string::npos &&
      target != "." && target != "..") {
    const std::string made = platform::temp_name_prefix(target, "tmp") + "Ab12Cd";
    fuzz::require(made.size() <= 255);
    fuzz::require(platform::is_temp_name(made));
    // This process made it and is running: never an orphan, however old.
    fuzz::require(!platform::is_orphan_temp(made, epoch, std::chrono::system_clock::now()));
    fuzz::require(platform::has_staging_form(platform::staging_prefix(target) + "12-abcdef"));
  }
  return 0;
}
