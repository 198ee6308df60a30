// PEM bundles and the certificate DER walk behind the trust checks.
#include <cstdint>
#include <span>
#include <string>

#include "client/trust.h"
#include "fuzz_input.h"
#include "support/base64.h"

// Feeds the same bytes to the certificate walk twice: raw as DER, then as PEM text whose blocks
// are base64-decoded first.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zw;
  std::span<const std::uint8_t> der(data, size);
  if (auto spki = find_subject_public_key_info(der)) {
    // The key info is a view into the input, so it must begin and end within it.
    fuzz::require(spki->data() >= data && spki->data() + spki->size() <= data + size);
  }
  (void)is_denied_certificate(der);
  for (std::string_view block : pem_certificate_texts(fuzz::text(data, size))) {
    auto inside = block.find('\n');
    auto end = block.rfind("-----END");
    // With the end marker before the first line break, end - inside would wrap around to a huge
    // unsigned length.
    if (inside == std::string_view::npos || end == std::string_view::npos || end < inside) continue;
    std::string body;
    for (char c : block.substr(inside, end - inside))
      if (c != '\n' && c != '\r') body += c;
    if (auto bytes = base64_decode_strict(body)) {
      std::span<const std::uint8_t> inner(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
      (void)find_subject_public_key_info(inner);
      (void)is_denied_certificate(inner);
    }
  }
  return 0;
}
