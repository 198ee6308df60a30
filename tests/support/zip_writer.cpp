/*
 * Assembles a complete zip archive in memory and returns it as one byte string. For each item it
 * appends a local header and the data to one buffer and a matching central entry to another, then
 * joins the two and closes with the end records. Header numbers go through the little-endian put
 * helpers, which append to whichever buffer they are given. Declared sizes, checksums, counts and
 * offsets replace the computed numbers in the records while the bytes laid out stay the same, so
 * an archive can contradict itself on purpose.
 */
#include "zip_writer.h"

#include <zlib.h>

namespace zw::test {

namespace {

// Appends the low 16 bits, lowest byte first, and drops the rest: 0x12345 is written as 45 23.
void put16(std::string& s, std::uint64_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& s, std::uint64_t v) {
  put16(s, v & 0xFFFF);
  put16(s, (v >> 16) & 0xFFFF);
}
void put64(std::string& s, std::uint64_t v) {
  put32(s, v & 0xFFFFFFFFu);
  put32(s, v >> 32);
}

// Window bits of -15 make zlib emit a bare deflate stream without its own header and checksum
// trailer, which is what a zip entry of method 8 holds. The buffer is sized from deflateBound so
// that a single Z_FINISH call can take the whole input, and is then cut to the bytes written.
std::string deflate_raw(const std::string& in) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, in.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

std::string make_zip(const std::vector<ZipItem>& items, const ZipOptions& o) {
  std::string body, cd;
  for (const auto& it : items) {
    const std::string data = it.deflate ? deflate_raw(it.content) : it.content;
    // 0xFFFF means no override. An override changes the method in the headers and leaves the data
    // as `deflate` made it.
    const std::uint16_t method = it.method_override != 0xFFFF ? it.method_override : (it.deflate ? 8 : 0);
    // The checksum covers the uncompressed content, also for a deflated entry.
    const std::uint32_t crc = it.declared_crc.value_or(
        static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(it.content.data()),
                                         static_cast<uInt>(it.content.size()))));
    const std::uint64_t size = it.declared_size.value_or(it.content.size());
    // Must be read before the local header is appended, because the central entry points at that
    // header's first byte.
    const std::uint64_t offset = body.size();
    std::string extra;
    // Field id 1 with 24 bytes of payload: three 8-byte values, in the order size, compressed
    // size, offset.
    if (o.zip64) {
      put16(extra, 1);
      put16(extra, 24);
      put64(extra, size);
      put64(extra, data.size());
      put64(extra, offset);
    }
    // All ones in a 32-bit field sends the reader to the ZIP64 extra field for the real value.
    const std::uint64_t s32 = o.zip64 ? 0xFFFFFFFFu : size;
    const std::uint64_t c32 = o.zip64 ? 0xFFFFFFFFu : data.size();
    const std::uint64_t off32 = o.zip64 ? 0xFFFFFFFFu : offset;
    // Local header.
    put32(body, 0x04034b50);
    put16(body, 20);
    put16(body, it.flags);
    put16(body, method);
    put16(body, 0);
    put16(body, 0);
    put32(body, crc);
    put32(body, c32);
    put32(body, s32);
    put16(body, it.name.size());
    put16(body, extra.size());
    body += it.name;
    body += extra;
    body += data;
    // Central entry.
    put32(cd, 0x02014b50);
    put16(cd, (3 << 8) | 20);  // made on Unix
    put16(cd, 20);
    put16(cd, it.flags);
    put16(cd, method);
    put16(cd, 0);
    put16(cd, 0);
    put32(cd, crc);
    put32(cd, c32);
    put32(cd, s32);
    put16(cd, it.name.size());
    put16(cd, extra.size());
    put16(cd, 0);
    put16(cd, 0);
    put16(cd, 0);
    // The Unix file mode sits in the upper half of the external attributes; 0120000 marks a
    // symbolic link and 0100000 a regular file.
    const std::uint32_t mode = it.link ? 0120777 : 0100644;
    put32(cd, static_cast<std::uint64_t>(mode) << 16);
    put32(cd, off32);
    cd += it.name;
    cd += extra;
  }
  std::string out = body;
  // A declared offset changes the end records alone; the directory still follows the last entry's
  // data.
  const std::uint64_t cd_offset = o.declared_cd_offset.value_or(body.size());
  const std::uint64_t count = o.declared_entries.value_or(items.size());
  out += cd;
  if (o.zip64) {
    // Position of the ZIP64 end record, kept for the locator written after it.
    const std::uint64_t z64_at = out.size();
    put32(out, 0x06064b50);
    // Counts the bytes after this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, count);
    put64(out, count);
    put64(out, cd.size());
    put64(out, cd_offset);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, z64_at);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, o.zip64 ? 0xFFFF : count);
  put16(out, o.zip64 ? 0xFFFF : count);
  put32(out, o.zip64 ? 0xFFFFFFFFu : cd.size());
  put32(out, o.zip64 ? 0xFFFFFFFFu : cd_offset);
  put16(out, 0);
  return out;
}

}  // namespace zw::test
