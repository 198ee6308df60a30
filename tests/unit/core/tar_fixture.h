/*
 * Builds tar archives in memory from plain descriptions of their members, gzips them on request,
 * and puts bytes on disk for a test to read. The members go through libarchive into one string and
 * that string through zlib into another; only the last step writes a file. Since each stage hands
 * on an ordinary string, a test can cut or change bytes between them. A header block can also be
 * filled by hand, with no body, so that it may claim a size no data backs.
 */
#pragma once
// Tarballs written by the tests with libarchive (and zlib for the gzip layer), so that odd
// members, links and damaged streams can be made byte for byte.
#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zw::test {

// The helpers below fill this by position, so a field that is added or moved must be matched in
// each of them.
struct Member {
  std::string name;
  unsigned type = AE_IFREG;
  std::string data;
  unsigned perm = 0644;
  std::string symlink;   // for AE_IFLNK
  std::string hardlink;  // makes the member a hard link
  std::int64_t mtime = 1600000000;
};

inline Member file(std::string name, std::string data = "x", unsigned perm = 0644) {
  return Member{std::move(name), AE_IFREG, std::move(data), perm, "", "", 1600000000};
}
inline Member folder(std::string name, unsigned perm = 0755) {
  return Member{std::move(name), AE_IFDIR, "", perm, "", "", 1600000000};
}
inline Member symlink(std::string name, std::string target) {
  return Member{std::move(name), AE_IFLNK, "", 0777, std::move(target), "", 1600000000};
}
inline Member hardlink(std::string name, std::string target) {
  return Member{std::move(name), AE_IFREG, "", 0644, "", std::move(target), 1600000000};
}

namespace tar_detail {
// Here out is the string given to archive_write_open. Returning the full size tells libarchive
// that nothing is left to offer again.
inline la_ssize_t append(archive*, void* out, const void* buf, size_t size) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(buf), size);
  return static_cast<la_ssize_t>(size);
}
}  // namespace tar_detail

// The uncompressed pax tar of the members.
inline std::string tar_bytes(const std::vector<Member>& members) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_open(a, &out, nullptr, &tar_detail::append, nullptr);
  for (const Member& m : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_copy_pathname(e, m.name.c_str());
    archive_entry_set_filetype(e, m.type);
    archive_entry_set_perm(e, m.perm);
    archive_entry_set_mtime(e, m.mtime, 0);
    if (m.type == AE_IFLNK) archive_entry_copy_symlink(e, m.symlink.c_str());
    if (!m.hardlink.empty()) archive_entry_copy_hardlink(e, m.hardlink.c_str());
    if (m.type == AE_IFCHR) archive_entry_set_rdev(e, 0x0103);
    // A hard link keeps the regular file type but carries no body, so its size is 0. The data
    // write below repeats this test, which keeps the declared size and the bytes written in step.
    archive_entry_set_size(e, m.type == AE_IFREG && m.hardlink.empty() ? static_cast<la_int64_t>(m.data.size()) : 0);
    archive_write_header(a, e);
    if (m.type == AE_IFREG && m.hardlink.empty() && !m.data.empty()) archive_write_data(a, m.data.data(), m.data.size());
    archive_entry_free(e);
  }
  // Closing writes what libarchive still buffers and the end of the archive, so the string is
  // complete only after it.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

inline std::string gzip(const std::string& bytes, int level = 6) {
  z_stream zs{};
  // Adding 16 to the window bits asks zlib for a gzip wrapper.
  deflateInit2(&zs, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // The single Z_FINISH call needs room for the whole stream, so the buffer gets the worst-case
  // size and is cut to total_out later.
  std::string out(deflateBound(&zs, static_cast<uLong>(bytes.size())) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

inline std::string tarball_bytes(const std::vector<Member>& members) { return gzip(tar_bytes(members)); }

inline std::filesystem::path write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// A ustar header block by hand, with its size in the base-256 form that holds sizes above 8 GiB.
inline std::string ustar_header(const std::string& name, std::uint64_t size) {
  std::string h(512, '\0');
  name.copy(h.data(), std::min<std::size_t>(name.size(), 100));
  std::string mode = "0000644";
  mode.copy(h.data() + 100, mode.size());
  std::string zero = "0000000";
  zero.copy(h.data() + 108, 7);
  zero.copy(h.data() + 116, 7);
  h[124] = static_cast<char>(0x80);
  // Big-endian, with the lowest byte at 135: for 8 GiB, which is 2^33, only i = 4 gives a nonzero
  // byte, a 2 at offset 131.
  for (int i = 0; i < 8; ++i) h[135 - i] = static_cast<char>((size >> (8 * i)) & 0xff);
  std::string mtime = "14000000000";
  mtime.copy(h.data() + 136, mtime.size());
  h[156] = '0';
  std::string magic = "ustar";
  magic.copy(h.data() + 257, magic.size());
  h[263] = '0';
  h[264] = '0';
  // The checksum is defined over the block with its own field read as spaces, so they must be in
  // place before the sum.
  std::fill(h.begin() + 148, h.begin() + 156, ' ');
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  char field[8];
  std::snprintf(field, sizeof field, "%06o", sum);
  // Six octal digits and the NUL are copied, leaving the last space at 155. The largest sum, 512 *
  // 255, still fits in six digits.
  std::copy(field, field + 7, h.begin() + 148);
  return h;
}

}  // namespace zw::test
