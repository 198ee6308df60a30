/*
 * Turns a command's result or failure into bytes on the two standard streams and settles the exit
 * status. A Printer gathers the hints of a call together with those stashed earlier, then writes
 * one JSON envelope, or plain text with the hint lines on the error sink. The free functions build
 * a fresh Printer for each call; those that end a command print first and return an Error marked
 * as printed, which finish turns into a status without printing again. A failed write to standard
 * output is remembered in one global until exit_process, which has to come last since it flushes
 * the streams and reports that failure.
 */
#include "output/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "client/api_client.h"
#include "hints/hints.h"
#include "output/json_reindent.h"
#include "support/json_util.h"
#include "support/process_settings.h"
#include "support/utf8.h"

namespace zw::output {

namespace {

// The first failure writing standard output (an errno), reported by the exit.
int g_stdout_errno = 0;

// Standard output or standard error through stdio, so the exits' flush covers them.
class StdSink final : public Sink {
 public:
  explicit StdSink(bool err) : err_(err) {}
  void write(std::string_view bytes) override {
    std::FILE* f = err_ ? stderr : stdout;
    if (bytes.empty()) return;
    // Cleared first, so that a reason left by an earlier call is not recorded for this write; a
    // failure that sets no errno is recorded as EIO.
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) record_failure();
  }
  bool is_terminal() const override { return ::isatty(err_ ? STDERR_FILENO : STDOUT_FILENO) == 1; }
  // A failed flush is the write's own failure: its reason is kept here, since the exit's later
  // flush finds only the stream's error flag and would report a stand-in.
  void flush() override {
    errno = 0;
    if (std::fflush(err_ ? stderr : stdout) != 0) record_failure();
  }

 private:
  void record_failure() const {
    // Only the first failure of standard output is kept, as later ones tend to be its
    // consequences. Failures on standard error are dropped and do not change the exit status.
    if (!err_ && g_stdout_errno == 0) g_stdout_errno = errno != 0 ? errno : EIO;
  }

  bool err_;
};

StdSink& std_out() {
  static StdSink sink(false);
  return sink;
}
StdSink& std_err() {
  static StdSink sink(true);
  return sink;
}

// Holds a printed value until the process ends (its exits use _Exit), freeing the one held
// before: freeing a large reply node by node took a fifth of a command's time.
void keep_until_exit(Json&& value) {
  static std::mutex guard;
  static Json* const held = new Json();  // never freed: the end of the process takes it
  Json previous;  // freed outside the lock
  std::lock_guard lock(guard);
  // The lock is destroyed before `previous`, as locals go in reverse order of declaration, so
  // another thread does not wait while a large tree is freed.
  previous = std::exchange(*held, std::move(value));
}

// The same for a reply's text printed as it came.
void keep_text_until_exit(std::string&& text) {
  static std::mutex guard;
  static std::string* const held = new std::string();
  std::string previous;
  std::lock_guard lock(guard);
  previous = std::exchange(*held, std::move(text));
}

// Null means the real stream. The pointers own nothing: a StreamCapture's sinks have to outlive
// it.
Sink* g_captured_out = nullptr;
Sink* g_captured_err = nullptr;

}  // namespace

// The choice is made at the call: a Printer built before a capture began keeps the sink it was
// given.
Sink& stdout_sink() { return g_captured_out != nullptr ? *g_captured_out : std_out(); }
Sink& stderr_sink() { return g_captured_err != nullptr ? *g_captured_err : std_err(); }

// The sinks in force before are saved and put back by the destructor, so a capture inside another
// restores the outer one when they end in reverse order.
StreamCapture::StreamCapture(Sink& out, Sink& err) : saved_out_(g_captured_out), saved_err_(g_captured_err) {
  g_captured_out = &out;
  g_captured_err = &err;
}

StreamCapture::~StreamCapture() {
  g_captured_out = saved_out_;
  g_captured_err = saved_err_;
}

namespace {

bool has_code(const Hints& hints, std::string_view code) {
  for (const Hint& h : hints)
    if (h.code == code) return true;
  return false;
}

// The search resumes after the inserted text, so a replacement that itself contains `from` is not
// replaced again. `from` must not be empty: an empty pattern matches at every position and the
// loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

namespace {

// The lines as one text, each ended by a line feed: one write, and one question whether the sink
// is a terminal (a system call), instead of one per line of a long listing.
std::string joined_lines(const std::vector<std::string>& lines) {
  // The size is summed first so the text is allocated once: "a" and "bc" need 5 bytes with their
  // line feeds. No lines give an empty text.
  std::size_t size = 0;
  for (const std::string& line : lines) size += line.size() + 1;
  std::string text;
  text.reserve(size);
  for (const std::string& line : lines) {
    text += line;
    text += '\n';
  }
  return text;
}

}  // namespace

std::string strip_terminal_controls(std::string_view text) {
  // Plain ASCII is returned as it is. A byte of 0x80 or more takes the slow path even in valid
  // text, because a C1 control such as U+009B is two bytes in UTF-8 (C2 9B) and cannot be told
  // from a letter by one byte.
  bool clean = true;
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\t' && c != '\n') || c >= 0x7F) {
      clean = false;
      break;
    }
  if (clean) return std::string(text);
  std::string decoded = utf8::decode_lossy(text);
  std::string out;
  out.reserve(decoded.size());
  std::string_view view = decoded;
  std::size_t pos = 0;
  while (pos < view.size()) {
    std::size_t start = pos;
    auto c = utf8::next_scalar(view, pos);
    if (!c) continue;  // cannot happen after lossy decoding
    char32_t v = *c;
    // Only the control itself goes, not what follows it: ESC "[31mred" becomes "[31mred", which a
    // terminal shows as ordinary text. A carriage return is dropped too.
    if ((v < 0x20 && v != '\t' && v != '\n') || (v >= 0x7F && v <= 0x9F)) continue;
    out.append(view.substr(start, pos - start));
  }
  return out;
}

void Printer::write_to(Sink& sink, std::string_view text) {
  // JSON mode prints values as they came; people at a terminal get them without controls.
  if (!json_mode_ && sink.is_terminal())
    sink.write(strip_terminal_controls(text));
  else
    sink.write(text);
}

void Printer::print_hint_lines(const Hints& hints) {
  for (const Hint& h : hints) {
    std::string line = hints::render_hint(h);
    line += '\n';
    write_to(err_, line);
  }
}

void Printer::envelope(std::string_view status, Json data, Hints hints, bool to_stderr) {
  // The stash is emptied here for both modes, so callers pass their hints undrained.
  hints = drain_pending_hints(std::move(hints));
  Sink& sink = to_stderr ? err_ : out_;
  if (json_mode_) {
    std::string text;
    Json env = Json::object();
    // If building or printing the envelope throws, a minimal object is written instead, so a
    // reader still gets one JSON document.
    try {
      env["status"] = status;
      env["data"] = std::move(data);
      if (!hints.empty()) {
        Json list = Json::array();
        for (const Hint& h : hints) list.push_back(hints::serialize_hint(h));
        env["hints"] = std::move(list);
      }
      text = json::pretty(env);
    } catch (const std::exception&) {
      text = R"({"status":"error"})";
    }
    text += '\n';
    sink.write(text);
    keep_until_exit(std::move(env));
    return;
  }
  // Without JSON mode the status is not shown, and null data prints nothing at all, not even an
  // empty line; the hints still follow.
  if (!data.is_null()) {
    std::string text;
    try {
      text = json::pretty(data);
    } catch (const std::exception&) {
      text.clear();
    }
    text += '\n';
    write_to(sink, text);
  }
  print_hint_lines(hints);
  keep_until_exit(std::move(data));
}

void Printer::ok(Json data, Hints hints) {
  // The hints are read before `data` is moved into the envelope.
  Hints list = merge_response_hints(data, std::move(hints));
  envelope("ok", std::move(data), std::move(list), false);
}

void Printer::ok_reply_text(std::string text, const std::function<Json(std::string_view)>& value_of, Hints given) {
  // The pointer passed on refers to this local, which lives until the call below returns; a
  // refused text becomes null.
  const std::optional<CheckedReply> checked = check_reindentable(text);
  ok_reply_text(std::move(text), checked ? &*checked : nullptr, value_of, std::move(given));
}

void Printer::ok_reply_text(std::string text, const CheckedReply* checked,
                            const std::function<Json(std::string_view)>& value_of, Hints given) {
  if (!checked) {
    ok(value_of(text), std::move(given));
    keep_text_until_exit(std::move(text));
    return;
  }
  // Hints are settled before the first byte is written, since the JSON envelope is laid out around
  // them. Stashed hints are added after the merge, so their codes are not compared with the
  // others.
  Hints hints = drain_pending_hints(merge_response_hints(checked->facts, std::move(given)));
  // People at a terminal get the text without control characters. What is written is valid
  // UTF-8, so a piece is cleaned up to its last whole character and the rest waits for the next.
  const bool clean = !json_mode_ && out_.is_terminal();
  std::string held;
  auto write = [&](std::string_view piece) {
    if (!clean) return out_.write(piece);
    held.append(piece);
    std::size_t whole = held.size();
    // Looks back at most three bytes for the start of an unfinished character, as a UTF-8
    // character has at most four. For a piece ending in E2 82, 82 is a continuation byte and E2 at
    // back = 2 announces length 3, so both bytes wait for the next piece. Cleaned at once, they
    // would be decoded lossily and the character lost.
    for (std::size_t back = 1; back <= 3 && back <= held.size(); ++back) {
      const auto c = static_cast<unsigned char>(held[held.size() - back]);
      if (c < 0x80) break;
      if (c >= 0xC0) {
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        if (length > back) whole = held.size() - back;
        break;
      }
    }
    out_.write(strip_terminal_controls(std::string_view(held).substr(0, whole)));
    held.erase(0, whole);
  };
  if (json_mode_) {
    // The envelope around a stand-in for the data, which the reply's text then takes the place of.
    Json env = Json::object();
    env["status"] = "ok";
    env["data"] = nullptr;
    if (!hints.empty()) {
      Json list = Json::array();
      for (const Hint& h : hints) list.push_back(hints::serialize_hint(h));
      env["hints"] = std::move(list);
    }
    // The envelope is printed with null as its data and cut around that null. This relies on
    // json::pretty writing exactly one space after the colon. Quotes inside a string value are
    // escaped, so a hint's text cannot match the key.
    const std::string shell = json::pretty(env);
    constexpr std::string_view kData = "\"data\": ";
    const std::size_t at = shell.find(kData) + kData.size();
    out_.write(std::string_view(shell).substr(0, at));
    // Level 1 because the data sits one level inside the envelope. In JSON mode `write` passes
    // each piece straight through and `held` stays empty.
    write_reindented(text, *checked, 1, write);
    out_.write(std::string_view(shell).substr(at + 4));  // after "null"
    out_.write("\n");
  } else {
    write_reindented(text, *checked, 0, write);
    // Bytes still waiting for a next piece would otherwise be lost.
    if (!held.empty()) out_.write(strip_terminal_controls(held));
    out_.write("\n");
    print_hint_lines(hints);
  }
  keep_text_until_exit(std::move(text));
}

void Printer::ok_lines(const std::vector<std::string>& lines, Json data, Hints hints) {
  // JSON mode does not print the lines, so they are not joined for it.
  ok_text(json_mode_ ? std::string() : joined_lines(lines), std::move(data), std::move(hints));
}

void Printer::ok_text(std::string_view text, Json data, Hints hints) {
  Hints list = merge_response_hints(data, std::move(hints));
  if (json_mode_) {
    // The list goes on undrained, as envelope adds the stashed hints itself; the path below has to
    // drain them on its own.
    envelope("ok", std::move(data), std::move(list), false);
    return;
  }
  if (!text.empty()) write_to(out_, text);
  print_hint_lines(drain_pending_hints(std::move(list)));
  keep_until_exit(std::move(data));
}

void Printer::ok_text_of_reply(std::string_view text, std::string reply, const Json& facts, Hints hints,
                               const std::function<Json(std::string_view)>& value_of) {
  // JSON mode checks and prints the whole reply, reading its hints from that check; `facts` serve
  // only the other mode, where `value_of` is not called.
  if (json_mode_) {
    ok_reply_text(std::move(reply), value_of, std::move(hints));
    return;
  }
  Hints list = merge_response_hints(facts, std::move(hints));
  if (!text.empty()) write_to(out_, text);
  print_hint_lines(drain_pending_hints(std::move(list)));
  keep_text_until_exit(std::move(reply));
}

void Printer::outcome(const std::vector<std::string>& lines, Json data, Hints hints, int exit_status) {
  if (exit_status == 0) {
    ok_lines(lines, std::move(data), std::move(hints));
    return;
  }
  // A failed outcome differs by mode: JSON mode sends an "error" envelope to the error sink, while
  // people still get the lines on the output sink and only the hints on the other.
  Hints list = merge_response_hints(data, std::move(hints));
  if (json_mode_) {
    envelope("error", std::move(data), std::move(list), true);
    return;
  }
  if (!lines.empty()) write_to(out_, joined_lines(lines));
  print_hint_lines(drain_pending_hints(std::move(list)));
  keep_until_exit(std::move(data));
}

void Printer::line(std::string_view text, bool to_stderr) {
  Sink& sink = to_stderr ? err_ : out_;
  // Text and line feed go out in a single write, so the flush hands over a complete line.
  std::string with_end(text);
  with_end += '\n';
  write_to(sink, with_end);
  sink.flush();
}

// Unlike ok, this does not look for hints inside `data`: a caller that wants them passes them in.
void Printer::error(Json data, Hints hints) { envelope("error", std::move(data), std::move(hints), true); }

void Printer::http_error(std::uint16_t status, Json body, std::optional<std::string_view> ref) {
  // Collected before `body` is moved into the envelope's data.
  Hints hints = ref ? collect_error_hints_for_ref(status, body, *ref) : collect_error_hints(status, body);
  Json data = Json::object();
  data["http_status"] = status;
  data["response"] = std::move(body);
  envelope("error", std::move(data), std::move(hints), true);
}

void Printer::fatal(const Error& error) {
  Json data = Json::object();
  data["error"] = error.text();
  Hints hints;
  // A transport failure carries no reply (status 0): its text is what can be classified.
  const auto& api = error.api();
  // With a reply, both the error text and the reply's status and body are printed, and the hints
  // come from the reply.
  if (api && api->status != 0) {
    data["http_status"] = api->status;
    data["response"] = api->body;
    hints = collect_error_hints(api->status, api->body);
  } else {
    hints = hints::classify_transport_error(error.text());
  }
  envelope("error", std::move(data), std::move(hints), true);
}

// Sinks and mode are read anew at each call, so a capture started in between takes effect. The
// Printer holds references and must not be kept beyond the capture whose sinks it uses.
Printer process_printer() { return Printer(stdout_sink(), stderr_sink(), settings::json_mode()); }

void print_envelope(std::string_view status, Json data, Hints hints, bool to_stderr) {
  process_printer().envelope(status, std::move(data), std::move(hints), to_stderr);
}

void print_ok(Json data, Hints hints) { process_printer().ok(std::move(data), std::move(hints)); }

void print_ok_lines(const std::vector<std::string>& lines, Json data, Hints hints) {
  process_printer().ok_lines(lines, std::move(data), std::move(hints));
}

Error failure(Json data, Hints hints, int exit_status) {
  process_printer().error(std::move(data), std::move(hints));
  // The mark tells finish that the output is already written; a plain Error here would be printed
  // a second time.
  return Error::printed(exit_status);
}

Error http_failure(std::uint16_t http_status, const Json& body) {
  process_printer().http_error(http_status, body);
  return Error::printed(1);
}

Error http_failure_for_ref(std::uint16_t http_status, const Json& body, std::string_view reference) {
  process_printer().http_error(http_status, body, reference);
  return Error::printed(1);
}

Error ended(int exit_status) { return Error::printed(exit_status); }

Result<void> finish_outcome(const std::vector<std::string>& lines, Json data, Hints hints, int exit_status) {
  process_printer().outcome(lines, std::move(data), std::move(hints), exit_status);
  // The outcome is already printed, so the error carries only the status.
  if (exit_status != 0) return Error::printed(exit_status);
  return ok();
}

Result<void> print_reply(std::uint16_t http_status, const Json& body) {
  if (!is_2xx(http_status)) return http_failure(http_status, body);
  print_ok(body, {});
  return ok();
}

int finish(const Result<int>& result) {
  // Three cases: a value is the status itself, an error already printed gives its stored status,
  // and any other error is printed here and gives 1.
  if (result) return *result;
  if (result.error().printed_status()) return *result.error().printed_status();
  process_printer().fatal(result.error());
  return 1;
}

void exit_with_error(const Error& error) {
  process_printer().fatal(error);
  exit_process(1);
}

void exit_process(int status) {
  errno = 0;
  // A result that could not be written is not a success.
  if (std::fflush(stdout) != 0 && g_stdout_errno == 0) g_stdout_errno = errno != 0 ? errno : EIO;
  // Catches a failure that set the stream's error flag without passing through a sink, when no
  // reason was recorded; EIO then stands for it.
  if (g_stdout_errno == 0 && std::ferror(stdout) != 0) g_stdout_errno = EIO;
  if (g_stdout_errno != 0) {
    std::fprintf(stderr, "error: writing standard output: %s\n", std::strerror(g_stdout_errno));
    // A status that already reports a failure is kept: 0 becomes 1, while 3 stays 3.
    if (status == 0) status = 1;
  }
  // _Exit need not flush stdio buffers, so the message above could be lost without this.
  std::fflush(stderr);
  std::_Exit(status);
}

Hints merge_response_hints(const Json& data, Hints hints) {
  Hints own = hints::hints_from_response(data);
  Hints out = std::move(hints);
  const std::size_t given = out.size();
  for (Hint& h : own) {
    bool taken = false;
    // Only the given hints are compared, not those added by this loop: given code A and own codes
    // A, B, B, the result is A, B, B.
    for (std::size_t i = 0; i < given; ++i)
      if (out[i].code == h.code) taken = true;
    if (!taken) out.push_back(std::move(h));
  }
  return out;
}

Hints collect_error_hints(std::uint16_t http_status, const Json& body) {
  Hints out = hints::map_error_to_hints(http_status, body);
  // A copy, because `out` grows in the loop: two server hints that share a new code are both kept.
  const Hints mapped = out;
  for (Hint& h : hints::server_hints(body))
    if (!has_code(mapped, h.code)) out.push_back(std::move(h));
  return out;
}

Hints collect_error_hints_for_ref(std::uint16_t http_status, const Json& body, std::string_view reference) {
  Hints out = collect_error_hints(http_status, body);
  for (Hint& h : out) {
    // The placeholder is filled in only where an action or a command is present; the hint's other
    // members stay as they are.
    if (h.action) replace_all(*h.action, hints::kPagePlaceholder, reference);
    if (h.cmd) replace_all(*h.cmd, hints::kPagePlaceholder, reference);
  }
  return out;
}

void stash_pending_hints(const Json& data) {
  for (Hint& h : hints::hints_from_response(data)) settings::push_pending_hint_if_new(std::move(h));
}

Hints drain_pending_hints(Hints hints) {
  // Taking the hints empties the stash, so a second drain in the same print adds nothing.
  for (Hint& h : settings::take_pending_hints()) hints.push_back(std::move(h));
  return hints;
}

}  // namespace zw::output
