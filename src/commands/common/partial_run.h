#pragma once
// The end of a command that makes several writes when one of them fails after others went
// through: those stay on the wiki, so the error envelope says what went through, which item
// failed and why, and what was not tried, and a warn hint gives the counts and a re-run for the
// rest. A failure of the first write keeps the command's plain error.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/api_client.h"
#include "support/error.h"
#include "support/hint.h"
#include "support/json.h"

namespace zw {

// The write that failed: the wiki's answer outside 2xx, or the request's own failure (the
// transport's text, or a local step such as reading the next file).
struct FailedWrite {
  std::optional<std::uint16_t> http_status;
  Json response;
  std::optional<Error> error;

  static FailedWrite answered(std::uint16_t status, Json body);
  static FailedWrite failed(Error error);
  // An answer when the request got one, else its failure.
  static FailedWrite of(Result<JsonReply> sent);
};

struct PartialRun {
  std::string code;       // the warn hint's code (ATTACHMENTS_PARTIAL, BATCH_ABORTED, UPLOAD_ABORTED, ...)
  std::string done_key;   // the data key of what went through
  Json done = Json::array();  // ids, URLs or names of what went through
  std::size_t done_count = 0;
  std::size_t total = 0;
  std::string noun;  // what is counted: "file(s)", "ref(s)", "asset(s)"
  std::string item_key;  // the data key naming the item that failed ("file", "filename", "refs")
  Json item;             // the item that failed
  std::string item_text;  // the same for the hint's sentence
  std::vector<std::string> not_tried;
  std::string rerun;                    // the hint's action: how to send the rest
  std::optional<std::string> rerun_cmd;  // a command for it, when there is one
  Json extra = Json::object();           // more data keys the command keeps
  Hints more_hints;                      // after the warn hint
};

// Prints the one error envelope of a run that stopped part-way; the printed end (status 1) to return.
[[nodiscard]] Error partial_run_end(PartialRun run, FailedWrite failed);

}  // namespace zw
