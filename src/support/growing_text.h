#pragma once
// A text that one thread fills while another reads what has come so far: a reply checked as it
// arrives instead of after. The reader may follow only within the room reserved before the first
// byte; a text that outgrows it (or had none) is no longer followed, and the reader is told so.
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>

namespace zw {

class GrowingText {
 public:
  // ---- the filling thread ----

  // Room for `bytes` before anything is added; a failure to get it leaves the text unfollowable.
  void reserve(std::size_t bytes) {
    std::lock_guard lock(mu_);
    if (text_.empty() && bytes > text_.capacity()) {
      try {
        text_.reserve(bytes);
      } catch (const std::exception&) {
        followable_ = false;
      }
    }
  }

  void append(std::string_view bytes) {
    std::unique_lock lock(mu_);
    if (followable_ && text_.size() + bytes.size() > text_.capacity()) {
      // Growing moves the bytes: the reader lets go first.
      followable_ = false;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !reading_; });
    }
    text_.append(bytes);
    if (!followable_) return;
    shown_ = text_.size();
    if (waiting_) changed_.notify_all();
  }

  // No more bytes come (the whole text, or the rest of a failed transfer).
  void finish() {
    std::lock_guard lock(mu_);
    final_ = true;
    changed_.notify_all();
  }

  // The whole text, once finished and no reader is left.
  std::string take() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return !reading_; });
    shown_ = 0;
    return std::move(text_);
  }

  // ---- the reading thread ----

  // Starts following; the bytes stay where they are until stop_reading. False when the text
  // cannot be followed.
  bool start_reading() {
    std::lock_guard lock(mu_);
    if (!followable_) return false;
    reading_ = true;
    return true;
  }

  void stop_reading() {
    std::lock_guard lock(mu_);
    reading_ = false;
    changed_.notify_all();
  }

  // Whether the reader waits for bytes now (for tests that stop it at a chosen byte).
  bool reader_waiting() {
    std::lock_guard lock(mu_);
    return waiting_;
  }

  struct Shown {
    const char* data;
    std::size_t size;   // bytes that may be read
    bool whole;         // all the text has come
    bool followable;    // false: stop reading (the text moved or will)
  };
  // Waits until more than `seen` bytes may be read, or the text is whole, or it can no longer be
  // followed.
  Shown wait_beyond(std::size_t seen) {
    std::unique_lock lock(mu_);
    waiting_ = true;
    changed_.wait(lock, [&] { return shown_ > seen || final_ || !followable_; });
    waiting_ = false;
    if (!followable_) return Shown{nullptr, 0, final_, false};
    return Shown{text_.data(), shown_, final_, true};
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::string text_;
  std::size_t shown_ = 0;  // bytes the reader may read
  bool final_ = false;
  bool followable_ = true;
  bool reading_ = false;
  bool waiting_ = false;
};

}  // namespace zw
