#pragma once
// A gzip stream compressed on threads of its own: the caller's thread gathers the input in large
// chunks, one thread runs DEFLATE over them (level 6, window 15, memory level 8, no flushes) and
// another hands the compressed bytes to the sink, in order, as the stages of a shell pipeline
// overlap. DEFLATE without flushes gives the same bytes however its input is cut, so the stream is
// the one a single zlib call over the whole input would give, framed by the given header and the
// CRC-32/length trailer.
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "support/error.h"

namespace zw {

class GzipStream {
 public:
  // Receives the compressed bytes, header first, trailer last, on the sink's own thread. Its first
  // error stops the stream: later writes are dropped and finish() returns it.
  using Sink = std::function<Result<void>(const unsigned char* data, std::size_t size)>;
  // The ten header bytes: magic, method, flags, time, extra flags and the system byte.
  using Header = std::array<unsigned char, 10>;

  // `what` names the work in the error of a stage that throws ("{what} failed: {why}").
  static Result<std::unique_ptr<GzipStream>> start(const Header& header, Sink sink, std::string what);
  ~GzipStream();
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  Result<void> write(const void* data, std::size_t size);
  // Ends the stream: the rest of the input, the trailer, and every stage joined.
  Result<void> finish();

  struct State;

 private:
  GzipStream() = default;
  Result<void> send_input();
  std::unique_ptr<State> state_;
};

}  // namespace zw
