// A reply of the wiki: the body value, the error-code and data-code maps, Retry-After and the
// model build reply readers, and the file name a content-disposition value offers.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "client/http.h"
#include "commands/model_build/readers.h"
#include "commands/repo/archive_fetch.h"
#include "fuzz_input.h"
#include "hints/hints.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zw;
  if (size < 2) return 0;
  const std::uint16_t status = static_cast<std::uint16_t>(100 + (data[0] << 8 | data[1]) % 500);
  auto f = fuzz::fields(fuzz::text(data + 2, size - 2), 2);
  (void)parse_retry_after(f[0]);
  // A name taken from the server never leaves the current folder.
  if (auto name = repo::disposition_name(f[1])) {
    if (name->empty() || *name == "." || name->find_first_of("/\\:") != std::string::npos ||
        name->find("..") != std::string::npos)
      std::abort();
  }
  Json body = reply_body_value(status, f[1]);
  (void)hints::map_error_to_hints(status, body);
  (void)hints::hints_from_response(body);
  (void)hints::server_hints(body, f[0]);
  (void)hints::is_firewall_block(status, body);
  (void)hints::is_missing_endpoint(status, body);
  (void)hints::make_web_url_hint(body);
  (void)hints::map_data_code(f[0], body.is_object() && body.contains("data") ? &body["data"] : nullptr, status);
  (void)hints::classify_transport_error(f[1]);
  (void)model::is_page_not_found(status, body);
  (void)model::is_registry_off(status, body);
  (void)model::reply_page_ref(body);
  (void)model::get_id_field(body);
  (void)model::build_id_or_zero(body);
  (void)model::get_str_field(body, f[0]);
  (void)model::format_timestamp(f[0]);
  (void)model::truncate_text(f[1], f[0].size());
  return 0;
}
