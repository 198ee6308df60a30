#pragma once
// Errors are values: every fallible step returns Result<T>; callers add context links.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "support/json.h"

namespace zw {

// The API client's error value: a reply with an error status, or a transport failure (status 0).
struct ApiError {
  std::string message;
  std::uint16_t status = 0;
  Json body;
};

// A chain of messages, outermost first. The innermost link is the underlying failure;
// when that failure is an API error it is kept typed in `api`.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) { links_.push_back(std::move(message)); }
  explicit Error(ApiError api) : api_(std::move(api)) { links_.push_back(api_->message); }

  template <class... A>
  static Error format(fmt::format_string<A...> f, A&&... args) {
    return Error(fmt::format(f, std::forward<A>(args)...));
  }
  // The system's reason for errno `err`, after `what` (for example a path).
  static Error from_errno(int err, std::string_view what = {});

  Error& push_context(std::string message) {
    links_.insert(links_.begin(), std::move(message));
    return *this;
  }

  const std::vector<std::string>& links() const { return links_; }
  const std::string& outermost() const { return links_.empty() ? empty_text() : links_.front(); }
  const std::string& innermost() const { return links_.empty() ? empty_text() : links_.back(); }
  const std::optional<ApiError>& api() const { return api_; }
  std::optional<ApiError>& api() { return api_; }
  // errno of the underlying system failure, 0 when it was not one.
  int sys_errno() const { return errno_; }
  Error& set_sys_errno(int e) {
    errno_ = e;
    return *this;
  }

  // All links joined by ": ".
  std::string text() const;

  // A command's end that was printed in full already: the program ends with this status and
  // prints nothing more. Handlers and the helpers under them return it instead of exiting.
  static Error printed(int exit_status) {
    Error e("the command's result was printed");
    e.printed_status_ = exit_status;
    return e;
  }
  const std::optional<int>& printed_status() const { return printed_status_; }

 private:
  static const std::string& empty_text() {
    static const std::string empty;
    return empty;
  }
  std::vector<std::string> links_;
  std::optional<ApiError> api_;
  int errno_ = 0;
  std::optional<int> printed_status_;
};

template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using Base = std::expected<T, Error>;

 public:
  using Base::Base;
  Result(Error e) : Base(std::unexpected(std::move(e))) {}
  Result(ApiError e) : Base(std::unexpected(Error(std::move(e)))) {}

  // Adds an outer context link to a failure; a success passes through unchanged.
  template <class... A>
  Result context(fmt::format_string<A...> f, A&&... args) && {
    if (!this->has_value()) this->error().push_context(fmt::format(f, std::forward<A>(args)...));
    return std::move(*this);
  }
};

template <>
class [[nodiscard]] Result<void> : public std::expected<void, Error> {
  using Base = std::expected<void, Error>;

 public:
  using Base::Base;
  Result(Error e) : Base(std::unexpected(std::move(e))) {}
  Result(ApiError e) : Base(std::unexpected(Error(std::move(e)))) {}

  template <class... A>
  Result context(fmt::format_string<A...> f, A&&... args) && {
    if (!this->has_value()) this->error().push_context(fmt::format(f, std::forward<A>(args)...));
    return std::move(*this);
  }
};

inline Result<void> ok() { return {}; }

}  // namespace zw

// Unwraps a Result or returns its error from the enclosing function.
#define ZW_TRY(expr)                                                   \
  __extension__({                                                      \
    auto&& zw_try_r_ = (expr);                                         \
    if (!zw_try_r_.has_value()) return ::zw::Error(std::move(zw_try_r_).error()); \
    std::move(*zw_try_r_);                                             \
  })

// The same for Result<void>.
#define ZW_TRY_VOID(expr)                                              \
  do {                                                                 \
    auto&& zw_try_r_ = (expr);                                         \
    if (!zw_try_r_.has_value()) return ::zw::Error(std::move(zw_try_r_).error()); \
  } while (0)
