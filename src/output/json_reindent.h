#pragma once
// A JSON reply printed from its own text: checked in one pass, then written in the two-space
// pretty form without building the value. A large reply then costs two quick passes instead of a
// tree that takes far longer to build, print and free than to fetch.
//
// What is written is what parsing the text and printing the value gives, with three readings of
// the text that the value itself cannot hold: a repeated key keeps its last value at the first
// key's place; bytes that are not UTF-8 inside a string become U+FFFD, one per maximal ill-formed
// subpart; and a number that neither a 64-bit integer nor a finite double holds is written as its
// text as it came.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "support/growing_text.h"
#include "support/json.h"

namespace zw::output {

// What the writer needs beyond the text itself (rare cases found by the check).
struct ReplyShape;

struct CheckedReply {
  // The members of a top-level object that hints are read from ("hint", "code", "hints", and
  // "data" when "code" is a text), as an object.
  Json facts;
  std::shared_ptr<const ReplyShape> shape;
};

// Whether `text` is one JSON document the writer below can print: white space only around it, no
// byte order mark, nesting within the parser's limit, and not the bare literal null. Nothing
// means the text goes through its parsed value instead (for these, a raw text).
std::optional<CheckedReply> check_reindentable(std::string_view text);

// The same check made while the text arrives, on the thread that calls it. `followed` is false
// when the text could not be followed to its end (it outgrew its room): check it whole once it
// has come.
struct FollowedCheck {
  bool followed = false;
  std::optional<CheckedReply> checked;
};
FollowedCheck check_reindentable_as_it_comes(GrowingText& text);

// Writes the pretty form of a text that check_reindentable accepted, in pieces. Lines after the
// first are indented `level` levels (two spaces each) deeper, as for a value nested in an envelope.
void write_reindented(std::string_view text, const CheckedReply& checked, int level,
                      const std::function<void(std::string_view)>& write);

}  // namespace zw::output
