/*
 * Packs a string into one in-memory gzip stream with a single zlib deflate call.
 */
#pragma once
// gzip bytes for index fixtures.
#include <zlib.h>

#include <string>
#include <string_view>

namespace zw::test {

inline std::string gzip(std::string_view text) {
  z_stream z{};
  // Adding 16 to the 15 window bits selects a gzip header and trailer instead of zlib's.
  deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // Sized for the worst case, so one Z_FINISH call can complete the stream.
  std::string out(deflateBound(&z, text.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace zw::test
