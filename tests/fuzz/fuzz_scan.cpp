// The shipped-file scan of one file's bytes (secret and host rules).
#include "core/lint/content_scan.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zw;
  static const LintSettings settings{};
  static const SecretScanner secrets;
  static const HostScanner hosts(settings);
  (void)scan_file_bytes(fuzz::text(data, size), secrets, hosts, settings);
  return 0;
}
