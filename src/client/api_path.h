#pragma once
// The path a client operation sends to. It is made in one of three ways only: a literal the
// program wrote (checked at compile time, so no value can be in it), a path the request path
// builder made (client/request_path.h; it carries the method it was built for), or one of the
// named doors below for text that is not built from values here. A runtime string is not a path.
//
// An ApiPath only views its text: it is a parameter, made at the call and used before the call
// returns.
#include <cstddef>
#include <string>
#include <string_view>

#include "support/error.h"

namespace zw {

class RequestPath;

class ApiPath {
 public:
  template <std::size_t N>
  consteval ApiPath(const char (&fixed)[N]) : text_(fixed, N - 1) {}
  ApiPath(const RequestPath& built);

  // The doors. Each is named for where its text comes from, and a rules row
  // (scripts/rules/api_path_doors.rules) lists the files that may use it.

  // The path the user typed to the `api` command: sending it as typed is that command's job.
  static ApiPath typed_for_api_command(std::string_view path) { return ApiPath(Door{}, path); }
  // A link or address the wiki handed back in a reply: a next-page link, a download address.
  static ApiPath handed_back_by_wiki(std::string_view path) { return ApiPath(Door{}, path); }

  std::string_view text() const { return text_; }
  // The method the path was built for; empty when it carries none.
  std::string_view method() const { return method_; }

  // The text, when the path may go out with `method`. A path built for another method is a fault
  // of the program, reported as an internal error before anything is sent.
  Result<std::string_view> for_method(std::string_view method) const;

 private:
  struct Door {};
  ApiPath(Door, std::string_view text, std::string_view method = {}) : text_(text), method_(method) {}
  std::string_view text_;
  std::string_view method_;
};

}  // namespace zw
