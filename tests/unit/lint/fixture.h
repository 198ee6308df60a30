/*
 * Gives a test its own temporary folder and fills it with files, links and FIFOs on request. Paths
 * passed to the methods are relative to that folder, and missing parents are made for files and
 * links. The folder lives as long as the object, so paths taken from it must not be used
 * afterwards.
 */
#pragma once
// A package folder made by the test: files, links, FIFOs and modes, removed afterwards.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace zw::lint_test {

class Tree {
 public:
  Tree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zorv-lint-test-XXXXXX").string();
    // mkdtemp writes the final name over the X characters, so it needs a mutable buffer.
    if (!::mkdtemp(pattern.data())) std::abort();
    root_ = pattern;
  }
  ~Tree() {
    // The error_code overload reports failure without throwing, which matters in a destructor.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // A copy would remove the same folder a second time, while the other object still uses it.
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path at(std::string_view rel) const { return root_ / std::filesystem::path(std::string(rel)); }

  std::filesystem::path write(std::string_view rel, std::string_view bytes = "x\n", unsigned mode = 0644) const {
    auto full = at(rel);
    std::filesystem::create_directories(full.parent_path());
    {
      // The inner block closes the stream, so the bytes are written out before the mode changes
      // and the path is returned.
      std::ofstream out(full, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ::chmod(full.c_str(), mode);
    return full;
  }
  void mkdir(std::string_view rel) const { std::filesystem::create_directories(at(rel)); }
  void link(std::string_view target, std::string_view rel) const {
    std::filesystem::create_directories(at(rel).parent_path());
    std::filesystem::create_symlink(std::string(target), at(rel));
  }
  void fifo(std::string_view rel) const { ::mkfifo(at(rel).c_str(), 0644); }
  std::string read(std::string_view rel) const {
    std::ifstream in(at(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  unsigned mode(std::string_view rel) const {
    struct stat st;
    // A failed stat gives 0, the same answer as a file with no permission bits.
    if (::stat(at(rel).c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }

 private:
  std::filesystem::path root_;
};

}  // namespace zw::lint_test
