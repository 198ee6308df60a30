#pragma once
// The change key of repository content taken over bytes that arrive in pieces (a file hashed as
// it is sent), so the bytes hashed are the bytes that went.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "support/error.h"

namespace zw {

// The key git_blob_hash gives, its length known before the first piece.
class GitBlobDigest {
 public:
  // Fails only when libcrypto cannot be loaded.
  static Result<GitBlobDigest> start(std::uint64_t length);
  ~GitBlobDigest();
  GitBlobDigest(GitBlobDigest&&) noexcept;
  GitBlobDigest& operator=(GitBlobDigest&&) noexcept;

  Result<void> update(std::string_view bytes);
  // The key of everything given so far; call once.
  Result<std::string> finish();

 private:
  struct State;
  explicit GitBlobDigest(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zw
