#pragma once
// The one output layer: the envelope and the two output modes, the pending hints, and the exits.
// Every result and every failure of a command leaves the program through here.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"
#include "support/hint.h"
#include "support/json.h"

namespace zw::output {

struct CheckedReply;

// A stream the layer prints on.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(std::string_view bytes) = 0;
  // Reply values printed on a terminal lose their control characters (human mode only).
  virtual bool is_terminal() const = 0;
  // Hands what was written to the system at once (a no-op for sinks in memory).
  virtual void flush() {}
};

// Text kept in memory, for printing in-process.
class MemorySink final : public Sink {
 public:
  explicit MemorySink(bool terminal = false) : terminal_(terminal) {}
  void write(std::string_view bytes) override { text.append(bytes); }
  bool is_terminal() const override { return terminal_; }
  std::string text;

 private:
  bool terminal_;
};

// The process's standard streams, written through stdio so the exits' flush covers them. A failed
// write to standard output is remembered and ends the run with status 1 at the exit. While a
// StreamCapture lives, they are its sinks instead.
Sink& stdout_sink();
Sink& stderr_sink();

// Sends what the process's printers write to the given sinks while it lives, so a handler can
// run in-process with its output in memory. One at a time, on one thread.
class StreamCapture {
 public:
  StreamCapture(Sink& out, Sink& err);
  ~StreamCapture();
  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;

 private:
  Sink* saved_out_;
  Sink* saved_err_;
};

// The printers over given streams and mode. They never exit: where a path ends the command,
// the method returns and the caller returns the end (see "Ends that return" below).
class Printer {
 public:
  Printer(Sink& out, Sink& err, bool json_mode) : out_(out), err_(err), json_mode_(json_mode) {}

  void envelope(std::string_view status, Json data, Hints hints, bool to_stderr);
  void ok(Json data, Hints hints);
  // A reply printed as ok() prints its JSON value, written from the reply's text where that
  // gives the same bytes (a large reply is never built as a tree); otherwise `value_of` gives the
  // value. The text is kept until the process ends.
  void ok_reply_text(std::string text, const std::function<Json(std::string_view)>& value_of, Hints hints = {});
  // The same, with the text's check already made (check_reindentable, or as the text arrived);
  // null when the check refused it.
  void ok_reply_text(std::string text, const CheckedReply* checked,
                     const std::function<Json(std::string_view)>& value_of, Hints hints = {});
  void ok_lines(const std::vector<std::string>& lines, Json data, Hints hints);
  // ok_lines with the lines as one text, each ended by a line feed.
  void ok_text(std::string_view text, Json data, Hints hints);
  // ok_text for a reply kept as its text: people get `text`, JSON mode the reply as
  // ok_reply_text writes it. `facts` are the reply's members its hints are read from (as
  // check_reindentable gives them).
  void ok_text_of_reply(std::string_view text, std::string reply, const Json& facts, Hints hints,
                        const std::function<Json(std::string_view)>& value_of);
  // Prints the outcome; the caller ends the command when exit_status is not 0.
  void outcome(const std::vector<std::string>& lines, Json data, Hints hints, int exit_status);
  void error(Json data, Hints hints);
  // A failed API reply; with a reference, "<owner>/<slug>" in actions and commands becomes it.
  void http_error(std::uint16_t status, Json body, std::optional<std::string_view> ref = std::nullopt);
  // The fatal error returned to the start-up.
  void fatal(const Error& error);
  // One line of text on standard output or standard error, flushed at once (a monitor reading
  // through a pipe sees it the moment it is printed).
  void line(std::string_view text, bool to_stderr);

 private:
  void write_to(Sink& sink, std::string_view text);
  void print_hint_lines(const Hints& hints);

  Sink& out_;
  Sink& err_;
  bool json_mode_;
};

// Printers on the process's standard streams in the process's mode (JSON_MODE).
Printer process_printer();

// ---- Results that return.
void print_envelope(std::string_view status, Json data, Hints hints, bool to_stderr);
void print_ok(Json data, Hints hints = {});
void print_ok_lines(const std::vector<std::string>& lines, Json data, Hints hints = {});

// ---- Ends that return. Each prints the end and gives the value to return; the process ends
// in the start-up, never below it.
// An error envelope; the command ends with `exit_status`.
[[nodiscard]] Error failure(Json data, Hints hints, int exit_status = 1);
// A failed API reply (status 1).
[[nodiscard]] Error http_failure(std::uint16_t http_status, const Json& body);
// The same; "<owner>/<slug>" in actions and commands becomes `reference`.
[[nodiscard]] Error http_failure_for_ref(std::uint16_t http_status, const Json& body, std::string_view reference);
// The end of a command that printed its result itself, with `exit_status`.
[[nodiscard]] Error ended(int exit_status);
// The outcome; when exit_status is not 0 the command ends with it.
Result<void> finish_outcome(const std::vector<std::string>& lines, Json data, Hints hints, int exit_status);
// A success as it came; a status outside 200-299 is http_failure's end.
Result<void> print_reply(std::uint16_t http_status, const Json& body);

// A command's exit status from its handler's result: a failure it did not print itself is printed
// here (its whole chain) and ends with status 1.
int finish(const Result<int>& result);

// ---- The process exit, for the start-up only.
// Prints the error (its whole chain) and ends the process with status 1.
[[noreturn]] void exit_with_error(const Error& error);
// Flushes both streams and ends the process without running static destructors. When standard
// output could not be written, says so in one line on standard error and exits 1.
[[noreturn]] void exit_process(int status);

// ---- Hints.
// The given hints followed by the data's own hints whose code none of them has.
Hints merge_response_hints(const Json& data, Hints hints);
// Mapped hints, then the reply's own server hints whose code is new.
Hints collect_error_hints(std::uint16_t http_status, const Json& body);
Hints collect_error_hints_for_ref(std::uint16_t http_status, const Json& body, std::string_view reference);
// Sets the data's hints aside for the next printed result (same code and message: kept once).
void stash_pending_hints(const Json& data);
// The given hints followed by every stashed hint; the stash is left empty.
Hints drain_pending_hints(Hints hints);

// Removes what a terminal would act on: C0 controls but tab and line feed, DEL and C1 (text
// that is not UTF-8 is shown lossily first).
std::string strip_terminal_controls(std::string_view text);

}  // namespace zw::output
