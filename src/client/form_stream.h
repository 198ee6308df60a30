#pragma once
// A multipart form whose large parts are read as the request goes out (a file is never held
// whole), sent to the wiki like ApiClient::post_raw sends a form held in memory.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "client/api_client.h"
#include "support/error.h"

namespace zw {

// The bytes of one form part. Every send of the request starts it again from its first byte.
class PartReader {
 public:
  virtual ~PartReader() = default;
  virtual std::uint64_t size() const = 0;
  virtual Result<void> start() = 0;
  // Up to `room` bytes; 0 only once all `size()` bytes have been given. An error stops the
  // request before its last byte, and the send returns that error as it is.
  virtual Result<std::size_t> read(char* into, std::size_t room) = 0;
};

struct StreamedForm {
  MultipartForm form;  // names, file names and boundary; the bytes of the parts without a reader
  std::vector<std::shared_ptr<PartReader>> readers;  // one per part; nullptr: the part's own data
};

// POST {path} with the form, as post_raw would send it; the body's bytes are those of
// MultipartForm::body() with each reader's bytes in its part.
Result<JsonReply> post_streamed_form(const ApiClient& client, ApiPath path, const StreamedForm& form,
                                     TimeLimit limit = {});

}  // namespace zw
