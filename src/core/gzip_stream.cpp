/*
 * Compresses a byte stream to gzip on two worker threads, so that the caller's thread mostly just
 * gathers input. Full input chunks go to the deflate stage, whose output gathers in `compressed`
 * and passes in large pieces to the sink stage, which calls the sink. The shared State carries no
 * lock of its own: the zlib stream, checksum and length belong to the deflate worker until
 * finish() has joined it, and to the finishing thread afterwards. A stage's error comes back
 * through a refused push and the close() that follows it.
 */
#include "core/gzip_stream.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/core.h>

namespace zw {

namespace {

constexpr std::size_t kChunk = std::size_t{256} << 10;
constexpr std::size_t kDeflateOut = std::size_t{32} << 10;

using Chunk = std::vector<unsigned char>;

// Hands chunks to one worker thread through a short queue. The chunks reach the worker in order.
// After the worker's first error the rest are dropped (the producer never blocks on a stage that
// stopped) and close() returns that error.
class Stage {
 public:
  using Work = std::function<Result<void>(Chunk&)>;
  Stage(Work work, const std::string& what) : work_(std::move(work)), what_(what), worker_([this] { run(); }) {}
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;
  ~Stage() { (void)close(); }

  // False once the worker has failed: the producer can stop early.
  bool push(Chunk chunk) {
    std::unique_lock lock(mutex_);
    // Waiting on `failed_` too keeps a producer from sleeping forever on a full queue that a
    // stopped worker will not empty.
    room_.wait(lock, [&] { return queue_.size() < kDepth || failed_; });
    if (failed_) return false;
    queue_.push_back(std::move(chunk));
    ready_.notify_one();
    return true;
  }

  // Chunks already queued are still worked through before the join. After the join the worker no
  // longer runs, so `error_` can be read without the lock; a repeated call returns the same
  // result.
  Result<void> close() {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return error_ ? Result<void>(*error_) : ok();
      closed_ = true;
    }
    ready_.notify_one();
    if (worker_.joinable()) worker_.join();
    return error_ ? Result<void>(*error_) : ok();
  }

 private:
  static constexpr std::size_t kDepth = 4;

  void run() {
    for (;;) {
      Chunk chunk;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !queue_.empty() || closed_; });
        // An empty queue here means closed, so the worker leaves only after draining what was
        // pushed.
        if (queue_.empty()) return;
        chunk = std::move(queue_.front());
        queue_.pop_front();
      }
      room_.notify_one();
      Result<void> done = ok();
      // An exception leaving a thread's function would end the process, so it is turned into the
      // stage's error.
      try {
        done = work_(chunk);
      } catch (const std::exception& e) {
        done = Error(fmt::format("{} failed: {}", what_, e.what()));
      }
      if (!done) {
        std::lock_guard lock(mutex_);
        error_ = std::move(done).error();
        failed_ = true;
        queue_.clear();
        room_.notify_all();
        return;
      }
    }
  }

  Work work_;
  std::string what_;
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::deque<Chunk> queue_;
  bool closed_ = false;
  bool failed_ = false;
  std::optional<Error> error_;
  std::thread worker_;  // last: it starts once everything above exists
};

}  // namespace

// What the stages share; it stays at one address for their lifetime.
struct GzipStream::State {
  explicit State(Sink s) : zs(std::make_unique<z_stream>()), sink(std::move(s)), buffer(kDeflateOut) {}
  ~State() {
    // Stages first: their threads use the rest.
    deflate_stage.reset();
    // Second, because the deflate worker may still push to this stage while it drains its own
    // queue.
    sink_stage.reset();
    if (ready) deflateEnd(zs.get());
  }
  std::unique_ptr<z_stream> zs;  // zlib keeps a pointer to it: it must not move
  bool ready = false;
  Sink sink;
  Chunk buffer;
  Chunk compressed;  // the output gathered for the sink's stage
  Chunk input;       // the input gathered on the caller's thread
  uLong crc = crc32(0L, Z_NULL, 0);
  std::uint64_t length = 0;
  std::unique_ptr<Stage> deflate_stage;
  std::unique_ptr<Stage> sink_stage;

  Result<void> deflate_chunk(const Chunk& chunk) {
    const unsigned char* bytes = chunk.data();
    std::size_t size = chunk.size();
    length += size;
    while (size > 0) {
      // zlib counts input in 32-bit pieces.
      const std::size_t piece = std::min<std::size_t>(size, std::size_t{1} << 30);
      crc = crc32(crc, bytes, static_cast<uInt>(piece));
      ZW_TRY_VOID(run(bytes, piece, Z_NO_FLUSH));
      bytes += piece;
      size -= piece;
    }
    // A refused push means the sink has failed; returning its error makes it the deflate stage's
    // error too, which is how it reaches the writer.
    if (compressed.size() >= kChunk && !sink_stage->push(std::exchange(compressed, Chunk{})))
      return sink_stage->close();
    return ok();
  }

  // Feeds one piece to zlib and appends the output to `compressed`. With Z_FINISH it repeats until
  // the stream end is reported.
  Result<void> run(const unsigned char* data, std::size_t size, int flush) {
    z_stream& s = *zs;
    s.next_in = const_cast<unsigned char*>(data);
    s.avail_in = static_cast<uInt>(size);
    for (;;) {
      s.next_out = buffer.data();
      s.avail_out = static_cast<uInt>(buffer.size());
      const int rc = deflate(&s, flush);
      if (rc == Z_STREAM_ERROR) return Error("the DEFLATE encoder failed (zlib)");
      const std::size_t produced = buffer.size() - s.avail_out;
      compressed.insert(compressed.end(), buffer.data(), buffer.data() + produced);
      if (flush == Z_FINISH) {
        if (rc == Z_STREAM_END) return ok();
        if (rc != Z_OK && rc != Z_BUF_ERROR) return Error("the DEFLATE encoder failed (zlib)");
        continue;
      }
      // A full output buffer may mean that more output is pending, so the loop ends only when the
      // input is used up and room is left over. If the output fitted exactly, one more call
      // produces nothing and ends it.
      if (s.avail_in == 0 && s.avail_out != 0) return ok();
    }
  }
};

GzipStream::~GzipStream() = default;

Result<std::unique_ptr<GzipStream>> GzipStream::start(const Header& header, Sink sink, std::string what) {
  std::unique_ptr<GzipStream> g(new GzipStream());
  g->state_ = std::make_unique<State>(std::move(sink));
  State* st = g->state_.get();
  // Negative window bits select raw DEFLATE without zlib's own wrapper, which is why the header
  // and trailer are added by hand here.
  if (deflateInit2(st->zs.get(), 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return Error("the DEFLATE encoder could not be started (zlib)");
  st->ready = true;
  // Placed before any worker starts, so the header is the first thing the sink receives.
  st->compressed.insert(st->compressed.end(), header.begin(), header.end());
  st->input.reserve(kChunk);
  // The sink stage must exist before the deflate stage, whose work pushes to it.
  st->sink_stage = std::make_unique<Stage>([st](Chunk& c) { return st->sink(c.data(), c.size()); }, what);
  st->deflate_stage = std::make_unique<Stage>([st](Chunk& c) { return st->deflate_chunk(c); }, what);
  return g;
}

// Copies the data, so the caller may reuse its buffer at once. With 200 KiB gathered, a write of
// 100 KiB fills the chunk with 56 KiB, sends it and keeps 44 KiB. A worker's error may surface
// only in a later write or in finish().
Result<void> GzipStream::write(const void* data, std::size_t size) {
  Chunk& input = state_->input;
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const std::size_t piece = std::min(size, kChunk - input.size());
    input.insert(input.end(), bytes, bytes + piece);
    bytes += piece;
    size -= piece;
    if (input.size() == kChunk) ZW_TRY_VOID(send_input());
  }
  return ok();
}

Result<void> GzipStream::send_input() {
  if (state_->deflate_stage->push(std::exchange(state_->input, Chunk{}))) {
    state_->input.reserve(kChunk);
    return ok();
  }
  return state_->deflate_stage->close();
}

Result<void> GzipStream::finish() {
  State& st = *state_;
  if (!st.input.empty()) ZW_TRY_VOID(send_input());
  // Joining the worker is what lets this thread use the zlib stream and `compressed` below.
  ZW_TRY_VOID(st.deflate_stage->close());
  auto flushed = st.run(nullptr, 0, Z_FINISH);
  if (!flushed) return std::move(flushed).context("finishing gzip stream").error();
  unsigned char trailer[8];
  const auto crc = static_cast<std::uint32_t>(st.crc);
  // The trailer holds the length modulo 2^32: 5 GiB of input is recorded as 1 GiB.
  const auto length = static_cast<std::uint32_t>(st.length);
  for (int i = 0; i < 4; ++i) {
    // Least significant byte first: a checksum of 0x11223344 is stored as 44 33 22 11.
    trailer[i] = static_cast<unsigned char>(crc >> (8 * i));
    trailer[4 + i] = static_cast<unsigned char>(length >> (8 * i));
  }
  st.compressed.insert(st.compressed.end(), trailer, trailer + sizeof trailer);
  // The push result can be ignored, since close() reports the same failure.
  st.sink_stage->push(std::move(st.compressed));
  return st.sink_stage->close();
}

}  // namespace zw
