/*
 * Carries the program's API calls over HTTP with libcurl. A client operation checks its path,
 * builds the URL and headers into an Outgoing and gives it to Transport::exchange, which takes a
 * pooled handle, runs one perform per hop and decides itself about redirects. Reply bytes reach a
 * Hop through libcurl's callbacks and end up in memory or in the caller's ResponseSink. The token
 * is decided once, in build_api_client, and then checked against the host of each URL it would go
 * to. A reply with an error status is still a reply; an Error means that nothing usable came back,
 * except in the *_ok calls, which also turn other than 2xx into errors.
 */
#include "client/api_client.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <mutex>
#include <random>
#include <utility>

#include <fmt/core.h>

#include "client/deployment.h"
#include "client/form_stream.h"
#include "client/host_identity.h"
#include "client/raw_body.h"
#include "client/raw_reply.h"
#include "client/trust.h"
#include "platform/curl.h"
#include "platform/unicode.h"
#include "support/json_util.h"
#include "support/process_settings.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw {

// ---- transport: libcurl easy handles, one exchange with the program's own redirect loop ----

// A multipart form read piece by piece as it goes out: each part's head, its bytes (from its
// reader or its data), the line end after them, then the closing boundary.
class FormStream {
 public:
  // Keeps pointers to the parts' data and to the readers instead of copying them, so `streamed`
  // must outlive this object and stay unchanged.
  explicit FormStream(const StreamedForm& streamed);
  std::uint64_t size() const { return size_; }
  // Moves only the position. A reader is started again by read() when its piece is reached at
  // offset 0.
  void restart() {
    index_ = 0;
    offset_ = 0;
  }
  // Fills up to `room` bytes and may give fewer. A result of 0 means the whole form has been
  // given, which libcurl takes as the end of the body.
  Result<std::size_t> read(char* into, std::size_t room);

 private:
  // One source of bytes. The reader wins when set, then `data`, and `text` counts only when both
  // pointers are null.
  struct Piece {
    std::string text;
    const std::string* data = nullptr;
    PartReader* reader = nullptr;
  };
  std::vector<Piece> pieces_;
  // The sum over all pieces, announced to the server as the body's length, so each reader must
  // deliver exactly what its size() says.
  std::uint64_t size_ = 0;
  std::size_t index_ = 0;
  std::uint64_t offset_ = 0;  // within the current piece
};

// One request as it changes from hop to hop. exchange owns its copy and may rewrite the method,
// drop the body and strip headers before the next perform. When both `body` and `stream` are set,
// `body` is sent.
struct Outgoing {
  std::string method;
  HeaderList headers;
  std::optional<std::string> body;
  // A request to a host other than the wiki's whose address is a secret (a presigned upload):
  // the connection's default headers stay off, and messages name addresses by origin only.
  bool bare = false;
  // Set once a redirect has left the first origin: the program's own X-Zorv-* headers stay off.
  bool off_origin = false;
  std::shared_ptr<FormStream> stream = nullptr;  // the body, read as it goes out, when there is no `body`
};

// The reply of one hop. `body` stays empty when a sink takes the bytes.
struct Received {
  std::uint16_t status = 0;
  ReplyHeaders headers;
  std::string body;
};

// Says how far a failed transfer came, so that callers can choose their wording: with_context
// reads `reading_body` and `write_sent`, post_streamed_form reads `from_body`, and put_presigned
// can still use `status`.
struct TransferFailure {
  Error error;
  bool reading_body = false;  // the reply head had arrived
  std::uint16_t status = 0;   // its status, when it had
  // A write (not a GET or HEAD) whose request went out whole: the wiki may have acted on it.
  bool write_sent = false;
  // The streamed body's own refusal, which stopped the request before its last byte: it is
  // the caller's answer as it stands.
  bool from_body = false;
};

// A pool of libcurl handles. Each handle serves one exchange at a time and brings its open
// connections back to the pool, so later requests can reuse them. The share object holds a pointer
// to this Transport, so its address must not change.
class Transport {
 public:
  explicit Transport(ConnectionSettings settings) : settings_(std::move(settings)) {}
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  std::expected<Received, TransferFailure> exchange(RedirectPolicy policy, const ParsedUrl& url, Outgoing out,
                                                    TimeLimit limit, ResponseSink* sink);

 private:
  struct Hop;
  // A handle with the time it was last returned, from which exchange judges whether its connection
  // is too old for a write.
  struct Pooled {
    CURL* handle = nullptr;
    std::chrono::steady_clock::time_point last_used;
  };
  Result<Pooled> acquire(const curl::Table* t);
  void release(CURL* handle);
  // Sends one request and reads one reply without following redirects. `deliver` tells from the
  // reply's head whether the sink gets this reply or is spared it because the exchange goes on or
  // fails.
  std::expected<Received, TransferFailure> perform(const curl::Table* t, CURL* h, const ParsedUrl& url,
                                                   const Outgoing& out, std::optional<long> timeout_ms,
                                                   ResponseSink* sink,
                                                   const std::function<bool(const Received&)>& deliver,
                                                   bool fresh_connection);
  static void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void unlock_share(CURL*, curl_lock_data data, void* self);

  ConnectionSettings settings_;
  // Guards idle_ and the creation of share_. It is held only while a handle is taken or returned,
  // not during a transfer.
  std::mutex mu_;
  std::vector<Pooled> idle_;
  CURLSH* share_ = nullptr;
  // One lock for each kind of shared data; libcurl passes the kind, which is the index. They are
  // separate from mu_ because libcurl takes them in the middle of a transfer.
  std::mutex share_locks_[CURL_LOCK_DATA_LAST];
};

// Handles go before the share, since libcurl refuses to free a share that a handle still uses.
Transport::~Transport() {
  if (!curl::loaded()) return;
  auto t = *curl::table();
  for (const Pooled& p : idle_) t->curl_easy_cleanup(p.handle);
  if (share_ != nullptr) t->curl_share_cleanup(share_);
}

// `self` is the Transport set with CURLSHOPT_USERDATA. The lock is held across the return to
// libcurl, which calls unlock_share later, so a scoped guard would not do.
void Transport::lock_share(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  static_cast<Transport*>(self)->share_locks_[data].lock();
}
void Transport::unlock_share(CURL*, curl_lock_data data, void* self) {
  static_cast<Transport*>(self)->share_locks_[data].unlock();
}

// Takes the handle returned last, whose connection is the most likely to be still open, and makes
// a new one when none is idle. If the share cannot be made, share_ stays null, transfers run
// without sharing, and the next new handle tries again.
Result<Transport::Pooled> Transport::acquire(const curl::Table* t) {
  std::lock_guard lock(mu_);
  if (!idle_.empty()) {
    Pooled p = idle_.back();
    idle_.pop_back();
    return p;
  }
  if (share_ == nullptr) {
    // Name lookups and TLS sessions are shared; connections stay with their handle, since a
    // shared connection cache is not safe across threads.
    share_ = t->curl_share_init();
    if (share_ != nullptr) {
      t->curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Transport::lock_share);
      t->curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Transport::unlock_share);
      t->curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
      t->curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      t->curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
  }
  CURL* h = t->curl_easy_init();
  if (h == nullptr) return Error("Failed to build HTTP client: libcurl could not make a handle");
  // A new handle counts as just used: it has no old connection, so a write need not ask for a
  // fresh one.
  return Pooled{h, std::chrono::steady_clock::now()};
}

// The handle keeps its open connections while idle, and the time noted here is the start of their
// idle period.
void Transport::release(CURL* handle) {
  std::lock_guard lock(mu_);
  idle_.push_back(Pooled{handle, std::chrono::steady_clock::now()});
}

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Line ends are cut from the back only, because libcurl hands over header lines with their ending.
// A bare line end becomes empty, which on_header reads as the end of the head.
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Prefers the text in libcurl's error buffer, which names hosts and details, over the general text
// for the code. The prefix tells the kind of failure; the system's errno is looked at only for
// codes without a case of their own.
Error transport_error(const curl::Table* t, CURLcode rc, const char* errbuf, long os_errno) {
  std::string msg = (errbuf != nullptr && errbuf[0] != '\0') ? std::string(errbuf) : t->curl_easy_strerror(rc);
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Error("DNS lookup failed: " + msg);
    case CURLE_COULDNT_CONNECT:
      return Error("connect failed: " + msg);
    case CURLE_OPERATION_TIMEDOUT:
      return Error("timed out: " + msg);
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return Error("connection closed before message completed: " + msg);
    default:
      if (os_errno == ECONNRESET) return Error("Connection reset: " + msg);
      return Error(msg);
  }
}

bool is_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// libcurl sends a request again, on a new connection, when a reused one closes before any reply
// byte; only a GET or a HEAD may go twice.
bool may_be_resent(std::string_view method) { return method == "GET" || method == "HEAD"; }

// A write whose pooled connection has sat this long goes on a new one: servers close idle
// connections after a few seconds, and a write is not sent again when one closes under it.
constexpr std::chrono::seconds kWriteReuseIdleLimit{2};

// Headers that say who is asking, dropped when a redirect leaves the first origin.
bool identity_header(std::string_view name) {
  // Matched as a prefix without regard to case, so "x-zorv-host" and "X-Zorv-Platform" both count.
  static constexpr std::string_view kZorv = "X-Zorv-";
  if (name.size() >= kZorv.size() && ascii_iequals(name.substr(0, kZorv.size()), kZorv)) return true;
  for (std::string_view n : {"Authorization", "Cookie", "X-Api-Key", "X-Wiki-Admin-Override"})
    if (ascii_iequals(name, n)) return true;
  return false;
}

// Content-Type goes along with the body it described; a request that had no body keeps its headers
// as they are.
void drop_body(Outgoing& out) {
  if (out.body || out.stream) {
    out.body.reset();
    out.stream.reset();
    remove_header(out.headers, "Content-Type");
  }
}

}  // namespace

// The most room set aside at once for an announced body; a larger one grows as it comes.
constexpr std::size_t kMostReservedBody = std::size_t{256} * 1024 * 1024;

// The state of one perform, living on its stack. The callbacks are static because libcurl takes
// plain function pointers, and each gets its Hop back through the user pointer.
struct Transport::Hop {
  const curl::Table* t = nullptr;
  CURL* handle = nullptr;
  bool sized = false;  // the body's room was set from Content-Length
  Received reply;
  bool head_done = false;
  ResponseSink* sink = nullptr;
  const std::function<bool(const Received&)>* deliver_pred = nullptr;
  bool deliver = false;
  // A callback can only tell libcurl to stop. The real error waits here, and perform returns it in
  // place of libcurl's general one.
  std::optional<Error> sink_error;
  bool once_only = false;   // the request may not be sent a second time
  int sends = 0;            // times libcurl was about to send it
  bool resend_refused = false;
  FormStream* stream = nullptr;
  std::optional<Error> stream_error;

  // `size * n` is the room in libcurl's buffer. A refusal by the form is kept in stream_error and
  // the transfer is aborted, so a half-sent body never passes for a complete one.
  static size_t on_read(char* buf, size_t size, size_t n, void* ud) {
    auto* hop = static_cast<Hop*>(ud);
    auto got = hop->stream->read(buf, size * n);
    if (!got) {
      hop->stream_error = std::move(got).error();
      return CURL_READFUNC_ABORT;
    }
    return *got;
  }

  // Going back to the first byte is the only seek a FormStream can do. For any other target
  // libcurl is told that it cannot be done.
  static int on_seek(void* ud, curl_off_t offset, int origin) {
    if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
    static_cast<Hop*>(ud)->stream->restart();
    return CURL_SEEKFUNC_OK;
  }

  // libcurl calls this once a connection is ready and before the request goes out. The first call
  // makes `sends` 1 and passes. A second one is stopped for a POST, while a GET may go on.
  static int on_prereq(void* ud, char*, char*, int, int) {
    auto* hop = static_cast<Hop*>(ud);
    if (++hop->sends > 1 && hop->once_only) {
      hop->resend_refused = true;
      return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
  }

  // Gets one header line per call and must return its full length, since any other result ends the
  // transfer.
  static size_t on_header(char* buf, size_t size, size_t n, void* ud) {
    auto* hop = static_cast<Hop*>(ud);
    size_t len = size * n;
    std::string_view line(buf, len);
    // Lines after the final head are trailers. Adding them would change headers that the sink and
    // the redirect decision have already seen.
    if (hop->head_done) return len;  // trailers
    if (starts_with(line, "HTTP/")) {
      // A new status line starts a new head, so fields of an interim reply such as 103 do not leak
      // into the final one.
      hop->reply.headers.clear();
      auto sp = line.find(' ');
      unsigned code = 0;
      // Reads the digits after the first space: "HTTP/1.1 404 Not Found" goes 4, 40, 404. A line
      // without a status gives 0.
      if (sp != std::string_view::npos)
        for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
          code = code * 10 + static_cast<unsigned>(line[i] - '0');
      hop->reply.status = static_cast<std::uint16_t>(code);
      return len;
    }
    std::string_view content = trim_ows(line);
    if (content.empty()) {
      // A blank line after a status from 100 to 199 closes only an interim head, and the real one
      // is still to come. Status 0 counts as final, so the body is not left without a head.
      if (hop->reply.status >= 200 || hop->reply.status < 100) {
        hop->head_done = true;
        if (hop->sink != nullptr) {
          // The decision falls here because Location and the other fields are now complete and no
          // body byte has come yet.
          hop->deliver = (*hop->deliver_pred)(hop->reply);
          if (hop->deliver) {
            auto r = hop->sink->head(ResponseHead{hop->reply.status, hop->reply.headers});
            if (!r) {
              hop->sink_error = std::move(r).error();
              // Differs from the line's length, so libcurl stops; perform then reports sink_error.
              return 0;
            }
          }
        }
      }
      return len;
    }
    if (line.front() == ' ' || line.front() == '\t') return len;  // obsolete line folding
    // Splits at the first colon, so a value with colons of its own, such as an address with a
    // port, stays whole. A line without a colon is skipped.
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return len;
    hop->reply.headers.add(std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1))));
    return len;
  }

  // Gathers the body in the reply when there is no sink, and otherwise passes each piece on
  // without keeping it. A short return stops the transfer.
  static size_t on_body(char* buf, size_t size, size_t n, void* ud) {
    auto* hop = static_cast<Hop*>(ud);
    size_t len = size * n;
    if (hop->sink == nullptr) {
      if (!hop->sized) {
        // Room for the announced body at once: growing a large one step by step copies it
        // again at every step and holds two copies at the last.
        hop->sized = true;
        // Stays at or below zero when the server announced no length or an empty body, and then
        // nothing is reserved.
        curl_off_t length = -1;
        if (hop->t->curl_easy_getinfo(hop->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
            length > 0) {
          try {
            // A body announced as 1 GiB gets 256 MiB at first, so a wrong announcement cannot
            // claim any amount of memory.
            hop->reply.body.reserve(static_cast<std::size_t>(std::min<curl_off_t>(length, kMostReservedBody)));
          } catch (const std::exception&) {
            // The body grows as it comes instead.
          }
        }
      }
      hop->reply.body.append(buf, len);
      return len;
    }
    if (!hop->deliver) return len;  // the body of a redirect that is followed
    auto r = hop->sink->chunk(std::string_view(buf, len));
    if (!r) {
      // The sink can end a transfer this way, as CappedBody does at its limit.
      hop->sink_error = std::move(r).error();
      return 0;
    }
    return len;
  }
};

std::expected<Received, TransferFailure> Transport::perform(const curl::Table* t, CURL* h, const ParsedUrl& url,
                                                            const Outgoing& out, std::optional<long> timeout_ms,
                                                            ResponseSink* sink,
                                                            const std::function<bool(const Received&)>& deliver,
                                                            bool fresh_connection) {
  // Clears the options of the handle's last use but keeps its open connections, so each option
  // this request needs is set again below.
  t->curl_easy_reset(h);
  char errbuf[CURL_ERROR_SIZE] = {0};
  Hop hop;
  hop.t = t;
  hop.handle = h;
  hop.sink = sink;
  hop.deliver_pred = &deliver;
  hop.once_only = !may_be_resent(out.method);

  // Null when the share could not be made, which libcurl takes as no sharing.
  t->curl_easy_setopt(h, CURLOPT_SHARE, share_);
  t->curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps libcurl from using signals for timeouts, which do not mix with threads.
  t->curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // libcurl reads the parsed address from this handle during the transfer, so `url` must live
  // until perform returns.
  t->curl_easy_setopt(h, CURLOPT_CURLU, url.handle());
  // Leaves "/../" and "/./" in a path as they were built instead of folding them.
  t->curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  t->curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  t->curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  t->curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // exchange decides about redirects itself, because the policy, the identity headers and the
  // deadline all apply at each hop.
  t->curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Without this a proxy's answer to CONNECT would reach on_header, which would take it for the
  // wiki's head and ignore the real one.
  t->curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // 0 would mean libcurl's own 300 s: the wait is unbounded unless the caller gives a limit.
  t->curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 2147483647L);
  // Covers the whole transfer from connecting to the last body byte, so it also bounds the
  // connection wait set above.
  if (timeout_ms) t->curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, *timeout_ms);
  t->curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Hop::on_header);
  t->curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
  t->curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Hop::on_body);
  t->curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);
  // Large reads: a large reply then costs a few thousand calls instead of one per 16 KiB.
  t->curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 512L * 1024);
  // Called before each send of the request: a second call within one perform is libcurl's own
  // resend after a reused connection closed, which a write must not get.
  t->curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &Hop::on_prereq);
  t->curl_easy_setopt(h, CURLOPT_PREREQDATA, &hop);
  if (fresh_connection) t->curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);

  // Sets the lowest version, so newer TLS versions may still be agreed on.
  t->curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // Two separate checks: VERIFYPEER is about the certificate chain and VERIFYHOST about the name
  // in it. Both have to be off for a server with a self-made certificate to be accepted.
  if (settings_.insecure) {
    t->curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    t->curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  } else if (url.scheme() == "https") {
    if (const TlsClientConfig* tls = tls_client_config()) {
      // Not every TLS backend takes this callback. libcurl's own bundle is set aside only when it
      // was accepted; otherwise verification would be left without any roots.
      if (t->curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &zw_install_tls_config) == CURLE_OK) {
        t->curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, const_cast<TlsClientConfig*>(tls));
        // The store above is the whole of the trust: libcurl's own bundle stays out.
        t->curl_easy_setopt(h, CURLOPT_CAINFO, static_cast<char*>(nullptr));
        t->curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<char*>(nullptr));
      }
    }
  }

  // Setting just the method's name would leave libcurl waiting for the body that Content-Length
  // announces and a HEAD reply does not carry.
  if (out.method == "HEAD") {
    t->curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (out.method == "GET" && !out.body) {
    t->curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    if (out.body) {
      // The size is given explicitly, so the body may contain zero bytes. libcurl does not copy
      // the data, which is why `out` must stay untouched until the transfer ends.
      t->curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(out.body->size()));
      t->curl_easy_setopt(h, CURLOPT_POSTFIELDS, out.body->data());
    } else if (out.stream) {
      // The same stream serves each hop. After a 307 or 308 it stands at its end and has to be
      // rewound before the next send.
      out.stream->restart();
      hop.stream = out.stream.get();
      // POST without POSTFIELDS makes libcurl fetch the body through on_read. The method's name is
      // set further down if it is not POST.
      t->curl_easy_setopt(h, CURLOPT_POST, 1L);
      t->curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(out.stream->size()));
      t->curl_easy_setopt(h, CURLOPT_READFUNCTION, &Hop::on_read);
      t->curl_easy_setopt(h, CURLOPT_READDATA, &hop);
      t->curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &Hop::on_seek);
      t->curl_easy_setopt(h, CURLOPT_SEEKDATA, &hop);
      t->curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024);
    } else if (out.method != "DELETE" && out.method != "OPTIONS" && out.method != "TRACE" &&
               out.method != "CONNECT") {
      // A method that normally carries a body says that this one is empty.
      t->curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      t->curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    }
    // A POST with a body already has its name from the options above. For the rest only the word
    // changes: a PUT is set up like a POST and sent as "PUT".
    if (out.method != "POST" || (!out.body && !out.stream))
      t->curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, out.method.c_str());
  }

  // libcurl keeps only the pointer, so the list has to live until the transfer is over.
  curl_slist* list = nullptr;
  auto add = [&](const std::string& line) {
    // A failed append returns null and leaves the old list intact. Assigning it directly would
    // lose, and leak, the lines gathered so far.
    if (curl_slist* next = t->curl_slist_append(list, line.c_str())) list = next;
  };
  // The request's own headers come first, and a default is added only if its name is not there
  // yet, whatever its case. A request can so replace User-Agent, for example.
  HeaderList all = out.headers;
  for (const auto& [name, value] : out.bare ? HeaderList{} : settings_.default_headers) {
    // The request's own identity headers were erased in exchange when the redirect left the
    // origin; this keeps the defaults from bringing them back.
    if (out.off_origin && identity_header(name)) continue;
    bool present = false;
    for (const auto& [n, v] : all)
      if (utf8::to_lower(n) == utf8::to_lower(name)) present = true;
    if (!present) all.emplace_back(name, value);
  }
  // libcurl reads "Name:" with nothing after it as an order to remove the header, and "Name;" as a
  // header with an empty value.
  for (const auto& [name, value] : all) add(value.empty() ? name + ";" : name + ": " + value);
  // Removes the "Expect: 100-continue" that libcurl adds to larger bodies, which would make it
  // wait for an interim reply before sending.
  add("Expect:");
  t->curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);

  // Blocks until the transfer ends. The Hop callbacks run inside this call, so `hop`, `errbuf` and
  // the list can live on this stack frame.
  CURLcode rc = t->curl_easy_perform(h);
  long os_errno = 0;
  t->curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
  // Whether the whole request went out: its head, and all of its body.
  long request_bytes = 0;
  curl_off_t body_bytes = 0;
  t->curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &request_bytes);
  t->curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &body_bytes);
  const std::uint64_t body_size = out.body ? out.body->size() : out.stream ? out.stream->size() : 0;
  // True when the server may have acted on a write. For a POST of 1000 bytes, 1000 sent counts and
  // 600 does not, unless a reply head arrived. A refused resend counts too, since the request had
  // been started once before.
  const bool write_sent = !may_be_resent(out.method) &&
                          (hop.head_done || hop.resend_refused ||
                           (request_bytes > 0 && body_bytes >= static_cast<curl_off_t>(body_size)));
  // The handle goes back to the pool, so its pointer to the list is cleared before the list is
  // freed.
  t->curl_easy_setopt(h, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  t->curl_slist_free_all(list);

  // The errors kept by the callbacks are looked at before `rc`, which in those cases says only
  // that a callback stopped the transfer.
  if (hop.sink_error) return std::unexpected(TransferFailure{std::move(*hop.sink_error), true});
  if (hop.stream_error) {
    TransferFailure f{std::move(*hop.stream_error), false};
    // Marks the error as the form's own, so post_streamed_form returns it without any words about
    // sending.
    f.from_body = true;
    return std::unexpected(std::move(f));
  }
  if (hop.resend_refused)
    return std::unexpected(TransferFailure{
        Error(fmt::format("connection closed before message completed: the connection closed before any reply "
                          "came; a {} is not sent a second time",
                          out.method)),
        false, 0, true});
  // The status is passed on only when the whole head arrived; otherwise it is 0, which
  // put_presigned reads as no answer.
  if (rc != CURLE_OK)
    return std::unexpected(TransferFailure{transport_error(t, rc, errbuf, os_errno), hop.head_done,
                                           hop.head_done ? hop.reply.status : std::uint16_t{0}, write_sent});
  // A transfer can succeed without on_header having seen the end of a head. The sink is still owed
  // its head call, so it is made here.
  if (sink != nullptr && !hop.head_done) {
    hop.head_done = true;
    hop.deliver = deliver(hop.reply);
    if (hop.deliver) {
      auto r = sink->head(ResponseHead{hop.reply.status, hop.reply.headers});
      if (!r) return std::unexpected(TransferFailure{std::move(r).error(), true});
    }
  }
  return std::move(hop.reply);
}

// Runs hops until a reply is handed back or something fails. The handle, the deadline and `out`
// last for the whole chain, while the current URL changes. Only the reply that is handed back
// reaches the sink.
std::expected<Received, TransferFailure> Transport::exchange(RedirectPolicy policy, const ParsedUrl& first_url,
                                                             Outgoing out, TimeLimit limit, ResponseSink* sink) {
  auto table = curl::table();
  if (!table) return std::unexpected(TransferFailure{Error(std::move(table).error()).push_context("Failed to build HTTP client"), false});
  const curl::Table* t = *table;
  auto pooled = acquire(t);
  if (!pooled) return std::unexpected(TransferFailure{std::move(pooled).error(), false});
  CURL* h = pooled->handle;
  // A POST on a handle idle for 3 seconds opens a new connection, while one idle for 1 second
  // reuses the old. A GET does not need this, since libcurl may send it again.
  bool fresh_connection =
      !may_be_resent(out.method) && std::chrono::steady_clock::now() - pooled->last_used > kWriteReuseIdleLimit;
  // Returns the handle on every way out of the function, errors included.
  struct Release {
    Transport* self;
    CURL* h;
    ~Release() { self->release(h); }
  } release_guard{this, h};

  // Fixed once for all hops: with a limit of 10 s, a first hop that takes 4 s leaves 6 s for the
  // rest.
  auto deadline = limit ? std::optional(std::chrono::steady_clock::now() + *limit) : std::nullopt;
  auto first_origin = first_url.origin();
  ParsedUrl current = first_url;
  // Counts addresses, the first included, and so is always one more than `followed`, which counts
  // redirects.
  std::size_t chain_length = 1;
  int followed = 0;

  // What happens to a reply: followed (with the next URL), refused, or handed back.
  struct Decision {
    enum Kind { hand_back, follow, refuse, too_many } kind = hand_back;
    std::optional<ParsedUrl> next;
  };
  // Runs twice for a reply when there is a sink: from perform when the head is complete, and again
  // after the transfer. Both must agree, so it changes nothing, and `current` and the counters
  // move only after the second run.
  auto decide = [&](const Received& r) -> Decision {
    if (policy == RedirectPolicy::none || !is_redirect(r.status)) return {};
    auto location = r.headers.get("Location");
    // A redirect without a Location, or with one that does not resolve, goes back to the caller as
    // an ordinary reply.
    if (!location) return {};
    // Resolved against the address of this hop and not the first one, so a relative Location works
    // anywhere in the chain.
    auto next = resolve_redirect(current, *location);
    if (!next) return {};
    const std::string& scheme = next->scheme();
    // Other schemes and a step down from https to http fail the exchange under each policy that
    // looks at redirects at all.
    if ((scheme != "http" && scheme != "https") || (current.scheme() == "https" && scheme == "http"))
      return {Decision::refuse, std::move(*next)};
    // What is left here is an http page pointing to http. Under this policy it is followed on this
    // machine only, and otherwise the redirect itself is handed back.
    if (policy == RedirectPolicy::standard_https && scheme == "http" && !is_loopback_host(next->host())) return {};
    if (policy == RedirectPolicy::standard || policy == RedirectPolicy::standard_https) {
      // Ten redirects are followed, and the eleventh fails the exchange.
      if (followed >= 10) return {Decision::too_many, std::nullopt};
      return {Decision::follow, std::move(*next)};
    }
    // The same-origin policy compares with the origin of the first address. A target that does not
    // match is no failure: the caller gets the redirect reply.
    if (!first_origin || !same_origin_follows(*first_origin, next->origin(), chain_length)) return {};
    return {Decision::follow, std::move(*next)};
  };
  // False for a refused redirect and for one too many as well, so the sink sees nothing of an
  // exchange that ends in an error.
  std::function<bool(const Received&)> deliver = [&](const Received& r) { return decide(r).kind == Decision::hand_back; };

  while (true) {
    std::optional<long> timeout_ms;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      // libcurl takes a timeout of 0 as no limit at all. A remainder under one millisecond rounds
      // down to 0, so it has to end here.
      if (left.count() <= 0)
        return std::unexpected(TransferFailure{Error(fmt::format("timed out: the time limit of {} ms passed", limit->count())), false});
      timeout_ms = static_cast<long>(left.count());
    }
    // Clears the wish for a fresh connection as it passes it on, so only the first hop carries it.
    auto got = perform(t, h, current, out, timeout_ms, sink, deliver, std::exchange(fresh_connection, false));
    if (!got) return got;
    Decision d = decide(*got);
    switch (d.kind) {
      case Decision::hand_back:
        return got;
      case Decision::too_many:
        return std::unexpected(TransferFailure{Error("too many redirects"), false});
      case Decision::refuse: {
        // The path and query of a bare request are part of a secret, so only scheme, host and port
        // are shown.
        auto shown = [&](const ParsedUrl& u) {
          return out.bare ? fmt::format("{}://{}:{}", u.scheme(), u.host(), u.port()) : u.display();
        };
        return std::unexpected(
            TransferFailure{Error(fmt::format("redirect from {} to {} refused", shown(current), shown(*d.next))), false});
      }
      case Decision::follow:
        break;
    }
    std::uint16_t status = got->status;
    // "See other" asks for a plain fetch of the target, so any method but HEAD turns into GET and
    // loses its body.
    if (status == 303) {
      if (out.method != "HEAD") {
        out.method = "GET";
        drop_body(out);
      }
    } else if ((status == 301 || status == 302) && out.method == "POST") {
      // Only POST changes on 301 and 302; a PUT goes on as a PUT with its body. 307 and 308 reach
      // neither branch and keep both method and body.
      out.method = "GET";
      drop_body(out);
    }
    // Comparing with `current` is enough: until the flag is set, each hop has had the first
    // origin. It is not cleared again, since the erased headers could not be restored.
    if (!out.off_origin && d.next->origin() != current.origin()) {
      // Who is asking stays with the wiki, also on the way back to it.
      out.off_origin = true;
      std::erase_if(out.headers, [](const auto& h) { return identity_header(h.first); });
    }
    current = std::move(*d.next);
    ++followed;
    ++chain_length;
  }
}

// ---- connection settings and construction ----

ConnectionSettings build_http_client(bool insecure) { return build_http_client(insecure, env::process_lookup()); }

// Either the argument or the environment can switch verification off. The default headers
// collected here go on each request that is not bare, unless the request sets the same name.
ConnectionSettings build_http_client(bool insecure, const env::Lookup& env) {
  ConnectionSettings s;
  s.insecure = insecure || insecure_env_requested(env);
  const std::string& host = host_identity();
  // A name that cannot stand in a header is left out, so an odd host name does not make requests
  // fail.
  if (header_safe(host)) s.default_headers.emplace_back("X-Zorv-Host", host);
  if (run_in_background(env)) s.default_headers.emplace_back("X-Zorv-Run", "background");
  s.default_headers.emplace_back("User-Agent", fmt::format("zorv-wiki-cli/{}", deployment::kVersion));
  return s;
}

ApiClient::ApiClient() = default;
ApiClient::~ApiClient() = default;
ApiClient::ApiClient(ApiClient&&) noexcept = default;
ApiClient& ApiClient::operator=(ApiClient&&) noexcept = default;

namespace {

void write_stderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

Result<ApiClient> build_api_client(const Config& config) {
  return build_api_client(config, ClientEnvironment{CredentialSources{}, write_stderr});
}

// Refuses the retired host first, then opens the connections and decides about the token. A token
// that may not be sent is a warning and not an error, so reads that need no login still work.
Result<ApiClient> build_api_client(const Config& config, const ClientEnvironment& environment) {
  const auto& sources = environment.credentials;
  std::string base = registry_url(config, sources);
  std::string host = url_host(base);
  if (host == deployment::kRetiredMirrorHost)
    return Error::format(
        "'{}' is a DEAD registry mirror: reads are stale and a publish there goes nowhere (this is how installs got "
        "silently downgraded). Use the live registry: unset ZORV_WIKI_REGISTRY (defaults to {}) or set "
        "ZORV_WIKI_REGISTRY={}",
        host, deployment::kPublicBaseUrl, deployment::kPublicBaseUrl);

  ApiClient client;
  client.warn_ = environment.warn ? environment.warn : std::function<void(std::string_view)>(write_stderr);
  client.check_priority_echo_ = environment.check_priority_echo;
  client.env_ = sources.env;
  // One Transport stands behind all three connections. They share its pool and differ only in how
  // they treat redirects.
  auto transport = std::make_shared<Transport>(build_http_client(config.insecure.value_or(false), sources.env));
  client.http_ = HttpConnection(transport, RedirectPolicy::standard);
  client.http_same_origin_ = HttpConnection(transport, RedirectPolicy::same_origin);
  client.http_no_redirect_ = HttpConnection(transport, RedirectPolicy::none);

  auto found = resolve_token(config, sources);
  bool plain = starts_with_plain_http(base);
  // Plain http is judged before the host list, so a listed host does not get the token
  // unencrypted. A loopback host passes on to that list, unless it is also a service domain host.
  if (plain && (!is_loopback_host(host) || is_service_domain_host(host))) {
    // Plain http carries the token only to this machine.
    if (found)
      client.warn_(fmt::format("warning: '{}' is plain http: withholding your auth token, which would cross the "
                               "internet unencrypted. Use https://{}.\n",
                               address_for_messages(base), host));
  } else if (is_trusted_registry_host(host, sources.env)) {
    // The only place that stores the token. In the other branches token_ stays empty, and
    // auth_headers then sends no Authorization.
    client.token_ = std::move(found);
  } else if (found) {
    client.warn_(fmt::format("warning: registry host '{}' is not a trusted Zorv host: withholding your auth token. "
                             "Set ZORV_WIKI_TRUSTED_REGISTRY_HOSTS={} to allow it.\n",
                             host, host));
  }
  // The host the decision above was made for. Each request compares its built URL with it before
  // the token goes along.
  client.token_host_ = host;
  // Moved last, because the warnings above still read `base`.
  client.base_url_ = std::move(base);
  return client;
}

// The same rule as for the token in build_api_client, applied to a service's address.
// post_json_to_service asks it before it adds the key.
bool may_send_service_key(std::string_view service_base, const env::Lookup& env) {
  std::string host = url_host(service_base);
  if (starts_with_plain_http(service_base) && (!is_loopback_host(host) || is_service_domain_host(host))) return false;
  return is_trusted_registry_host(host, env);
}

// ---- headers ----

void apply_admin_override_header(HeaderList& headers) {
  const auto& reason = settings::admin_override_reason();
  if (reason && header_safe(*reason)) set_header(headers, "X-Wiki-Admin-Override", *reason);
}

// Built anew for each request, so a change in the process settings shows in the next one. The
// caller still has to run keep_token_on_its_host once it has the URL.
HeaderList auth_headers(const ApiClient& client) {
  HeaderList h;
  if (client.token_ && header_safe(*client.token_)) set_header(h, "Authorization", "Bearer " + *client.token_);
  set_header(h, "X-Zorv-Platform", std::string(deployment::kPlatformJoined));
  if (settings::build_priority_background()) set_header(h, "X-Zorv-Build-Priority", "background");
  apply_admin_override_header(h);
  return h;
}

HeaderList json_headers(const ApiClient& client) {
  HeaderList h;
  set_header(h, "Content-Type", "application/json");
  for (auto& [n, v] : auth_headers(client)) set_header(h, n, std::move(v));
  return h;
}

// Warns when a write was sent with background priority and a 2xx reply does not repeat that
// priority. Error replies are passed over, as they say nothing about whether the header is read.
void check_build_priority_echo(const ApiClient& client, std::uint16_t status, const ReplyHeaders& headers) {
  if (!client.check_priority_echo_ || !is_2xx(status) || !settings::build_priority_background()) return;
  if (auto echo = headers.captured("X-Zorv-Build-Priority")) {
    auto v = utf8::trim(*echo);
    // "background" has 10 letters, so a value of another length is ruled out before it is
    // lowercased.
    if (v.size() == 10) {
      std::string l = utf8::to_lower(v);
      if (l == "background") return;
    }
  }
  if (settings::exchange_build_priority_warned()) return;
  client.warn_(fmt::format("warning: {} did not confirm {}: {}. It does not read the header, so the 3D model builds "
                           "of these writes are queued at people's priority.\n",
                           client.base_url_, "X-Zorv-Build-Priority", "background"));
}

// ---- operations ----

namespace {

// Picks the wording by how far the transfer came and adds kWriteSentNote when a write may have
// taken effect. with_write_check later searches the error text for that note, so it must go in
// unchanged.
Error with_context(TransferFailure f, std::string_view send_context, std::string_view read_context) {
  std::string context(f.reading_body ? read_context : send_context);
  if (f.write_sent) context += fmt::format(" ({})", kWriteSentNote);
  f.error.push_context(std::move(context));
  return std::move(f.error);
}

// A user's page or path may not reach a host other than the one the token was decided for.
void keep_token_on_its_host(HeaderList& headers, const ParsedUrl& url, const std::string& token_host) {
  // `token_host` is the host of the base address. The comparison uses the parsed URL, so it holds
  // for the host the request will really go to.
  if (url.host() != token_host) remove_header(headers, "Authorization");
}

// Accepts the characters HTTP allows in a method name. A space or line end would otherwise split
// the request line, and an empty name is refused.
bool is_http_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

}  // namespace

namespace {

// The request road up to the reply's text: the URL guard, the JSON headers, the send and the echo
// check.
Result<Received> send_json_text(const ApiClient& client, const std::string& token_host, std::string_view method,
                                ApiPath api_path, std::optional<std::string> body, TimeLimit limit,
                                ResponseSink* sink = nullptr) {
  // Path and URL are checked before anything else, so a refusal here means that nothing was sent.
  const std::string_view path = ZW_TRY(api_path.for_method(method));
  auto built = ZW_TRY(build_url(client.base_url(), path));
  Outgoing out{std::string(method), json_headers(client), std::move(body)};
  keep_token_on_its_host(out.headers, built.url, token_host);
  const HttpConnection& http = client.http();
  auto got = http.transport()->exchange(http.policy(), built.url, std::move(out), limit, sink);
  if (!got)
    return with_context(std::move(got).error(), fmt::format("{} {}", method, built.text),
                        fmt::format("reading response from {}", built.text));
  check_build_priority_echo(client, got->status, got->headers);
  // A 404 or 500 passes through here as a reply. Judging the status is left to the caller.
  return std::move(*got);
}

Result<Received> send_json_request(const ApiClient& client, const std::string& token_host, std::string_view method,
                                   ApiPath path, const std::optional<Json>& body, TimeLimit limit,
                                   ResponseSink* sink = nullptr) {
  // Stays unset when there is no body, so perform sends none, which differs from sending a JSON
  // null.
  std::optional<std::string> text;
  if (body) text = json::compact(*body);
  return send_json_text(client, token_host, method, path, std::move(text), limit, sink);
}

}  // namespace

// The common road of the JSON calls below. Captured headers are merged into the body value after
// parsing, so callers find both in one Json.
Result<JsonReply> ApiClient::request(std::string_view method, ApiPath path, const std::optional<Json>& body,
                                     TimeLimit limit) const {
  auto got = ZW_TRY(send_json_request(*this, token_host_, method, path, body, limit));
  Json value = reply_body_value(got.status, got.body);
  add_captured_members(got.status, got.headers, value);
  return JsonReply{got.status, std::move(value)};
}

Result<JsonReply> ApiClient::get_json(ApiPath path, TimeLimit limit) const {
  return request("GET", path, std::nullopt, limit);
}
Result<JsonReply> ApiClient::post_json(ApiPath path, const Json& body, TimeLimit limit) const {
  return request("POST", path, body, limit);
}
Result<JsonReply> ApiClient::put_json(ApiPath path, const Json& body, TimeLimit limit) const {
  return request("PUT", path, body, limit);
}
Result<JsonReply> ApiClient::patch_json(ApiPath path, const Json& body, TimeLimit limit) const {
  return request("PATCH", path, body, limit);
}
Result<JsonReply> ApiClient::delete_json(ApiPath path, TimeLimit limit) const {
  return request("DELETE", path, std::nullopt, limit);
}

// Takes names typed in any case: "patch" becomes "PATCH". The capitals matter further on, since
// perform, exchange and may_be_resent compare method names exactly.
Result<JsonReply> ApiClient::request_by_method_name(std::string_view method, ApiPath path,
                                                    const std::optional<Json>& body, TimeLimit limit) const {
  std::string upper = utf8::to_upper(method);
  if (!is_http_token(upper)) return Error("invalid HTTP method");
  return request(upper, path, body, limit);
}

namespace {

// A reply's body put into a growing text as it arrives, with room for the announced length.
class GrowingTextSink final : public ResponseSink {
 public:
  explicit GrowingTextSink(GrowingText& into) : into_(into) {}
  // The length is only a hint for reserving room. It must be a number from first to last
  // character, so "12, 12" or a number too large for size_t is ignored and the text grows as
  // needed.
  Result<void> head(const ResponseHead& head) override {
    if (auto length = head.headers.get("Content-Length")) {
      std::size_t n = 0;
      const auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
      if (ec == std::errc() && end == length->data() + length->size() && n > 0)
        into_.reserve(std::min(n, kMostReservedBody));
    }
    return {};
  }
  // Runs inside libcurl's write callback, so running out of memory is turned into an Error here.
  // That stops the transfer in an orderly way, and no exception has to cross libcurl.
  Result<void> chunk(std::string_view bytes) override {
    try {
      into_.append(bytes);
    } catch (const std::exception&) {
      return Error("out of memory holding the reply");
    }
    return {};
  }

 private:
  GrowingText& into_;
};

}  // namespace

// Puts the reply's body into `into` while it arrives, whatever its status, so an error reply's
// text lands there as well.
Result<RawJsonReply> request_text_by_method_name(const ApiClient& client, std::string_view method,
                                                 ApiPath path, const std::optional<Json>& body,
                                                 GrowingText& into, TimeLimit limit) {
  // Calls finish() on every way out, also when the method is refused before sending, so whoever
  // uses the text is not left with an unfinished one.
  struct Finish {
    GrowingText& text;
    ~Finish() { text.finish(); }
  } finish{into};
  std::string upper = utf8::to_upper(method);
  if (!is_http_token(upper)) return Error("invalid HTTP method");
  GrowingTextSink sink(into);
  // The token was decided for the base address's host.
  auto got = ZW_TRY(send_json_request(client, url_host(client.base_url()), upper, path, body, limit, &sink));
  // Carries no body, because the sink has already moved it into `into`.
  return RawJsonReply{got.status, std::move(got.headers)};
}

// For a body that is JSON text already; it is sent as it stands, without being parsed or checked.
Result<JsonReply> post_json_text(const ApiClient& client, ApiPath path, std::string body, TimeLimit limit) {
  // The token was decided for the base address's host.
  auto got = ZW_TRY(send_json_text(client, url_host(client.base_url()), "POST", path, std::move(body), limit));
  Json value = reply_body_value(got.status, got.body);
  add_captured_members(got.status, got.headers, value);
  return JsonReply{got.status, std::move(value)};
}

// Turns any status outside 2xx into an ApiError that keeps the status and the parsed body. A 404
// with {"error": "no such page"} ends in "returned 404: no such page"; without that field the
// whole body is shown in compact form.
Result<Json> ApiClient::request_ok(std::string_view method, ApiPath path, const std::optional<Json>& body,
                                   TimeLimit limit) const {
  auto reply = ZW_TRY(request(method, path, body, limit));
  if (is_2xx(reply.status)) return std::move(reply.body);
  std::string detail;
  if (auto e = json::string_field(reply.body, "error")) {
    detail = *e;
  } else {
    detail = json::compact(reply.body);
  }
  return ApiError{fmt::format("{} {} returned {}: {}", method, path.text(), reply.status, detail), reply.status,
                  std::move(reply.body)};
}

Result<Json> ApiClient::get_ok(ApiPath path, TimeLimit limit) const {
  return request_ok("GET", path, std::nullopt, limit);
}
Result<Json> ApiClient::put_ok(ApiPath path, const Json& body, TimeLimit limit) const {
  return request_ok("PUT", path, body, limit);
}
Result<Json> ApiClient::delete_ok(ApiPath path, TimeLimit limit) const {
  return request_ok("DELETE", path, std::nullopt, limit);
}

// Builds the complete form in memory, attachments included. post_streamed_form sends the same
// bytes piece by piece.
Result<JsonReply> ApiClient::post_raw(ApiPath path, const MultipartForm& form, TimeLimit limit) const {
  const std::string_view path_text = ZW_TRY(path.for_method("POST"));
  auto built = ZW_TRY(build_url(base_url_, path_text));
  Outgoing out{"POST", auth_headers(*this), form.body()};
  keep_token_on_its_host(out.headers, built.url, token_host_);
  // Names the boundary that body() has just written, so both must come from the same form.
  set_header(out.headers, "Content-Type", form.content_type());
  auto got = http_.transport()->exchange(http_.policy(), built.url, std::move(out), limit, nullptr);
  if (!got)
    return with_context(std::move(got).error(), fmt::format("POST {}", built.text),
                        fmt::format("reading response from {}", built.text));
  check_build_priority_echo(*this, got->status, got->headers);
  Json value = reply_body_value(got->status, got->body);
  add_captured_members(got->status, got->headers, value);
  return JsonReply{got->status, std::move(value)};
}

Result<JsonReply> ApiClient::put_bytes(ApiPath path, std::string_view bytes, TimeLimit limit) const {
  const std::string_view path_text = ZW_TRY(path.for_method("PUT"));
  auto built = ZW_TRY(build_url(base_url_, path_text));
  // The bytes are copied into the request, which keeps them for a second hop after a 307 or 308.
  Outgoing out{"PUT", auth_headers(*this), std::string(bytes)};
  keep_token_on_its_host(out.headers, built.url, token_host_);
  set_header(out.headers, "Content-Type", "application/octet-stream");
  auto got = http_.transport()->exchange(http_.policy(), built.url, std::move(out), limit, nullptr);
  if (!got)
    return with_context(std::move(got).error(), fmt::format("PUT {}", built.text),
                        fmt::format("reading response from {}", built.text));
  check_build_priority_echo(*this, got->status, got->headers);
  Json value = reply_body_value(got->status, got->body);
  add_captured_members(got->status, got->headers, value);
  return JsonReply{got->status, std::move(value)};
}

namespace {

// Returns the body as bytes for any status. The policy is a parameter of its own so that a caller
// can pair a connection's transport with a different one.
Result<BytesReply> fetch_bytes(Transport* transport, RedirectPolicy policy, const BuiltUrl& built, HeaderList headers,
                               TimeLimit limit) {
  Outgoing out{"GET", std::move(headers), std::nullopt};
  auto got = transport->exchange(policy, built.url, std::move(out), limit, nullptr);
  if (!got)
    return with_context(std::move(got).error(), fmt::format("GET {}", built.text),
                        fmt::format("reading bytes from {}", built.text));
  return BytesReply{got->status, std::move(got->headers), std::move(got->body)};
}

Result<BytesReply> fetch_bytes(const HttpConnection& conn, const BuiltUrl& built, HeaderList headers,
                               TimeLimit limit) {
  return fetch_bytes(conn.transport(), conn.policy(), built, std::move(headers), limit);
}

// Gathers the final reply's body and stops the transfer once it grows past the cap.
class CappedBody : public ResponseSink {
 public:
  // `max` counts the bytes of the final reply only, since bodies of followed redirects never reach
  // a sink.
  explicit CappedBody(std::uint64_t max) : max_(max) {}
  Result<void> head(const ResponseHead&) override { return {}; }
  // The body never grows past max_, so the subtraction cannot wrap. With a cap of 10 and 8 bytes
  // held, 2 more fit and 3 stop the transfer.
  Result<void> chunk(std::string_view bytes) override {
    if (bytes.size() > max_ - body.size())
      return Error(fmt::format("the reply is larger than {} MiB", max_ / (1024 * 1024)));
    body.append(bytes);
    return {};
  }
  std::string body;

 private:
  std::uint64_t max_;
};

// Past the cap the result is an error, and what had been gathered is dropped with the sink.
Result<BytesReply> fetch_bytes_capped(const HttpConnection& conn, const BuiltUrl& built, HeaderList headers,
                                      TimeLimit limit, std::uint64_t max_body_bytes) {
  CappedBody sink(max_body_bytes);
  Outgoing out{"GET", std::move(headers), std::nullopt};
  auto got = conn.transport()->exchange(conn.policy(), built.url, std::move(out), limit, &sink);
  if (!got)
    return with_context(std::move(got).error(), fmt::format("GET {}", built.text),
                        fmt::format("reading bytes from {}", built.text));
  // The body comes from the sink; the one in `got` is empty because a sink was given.
  return BytesReply{got->status, std::move(got->headers), std::move(sink.body)};
}

}  // namespace

Result<BytesReply> ApiClient::get_bytes(ApiPath path, TimeLimit limit) const {
  const std::string_view path_text = ZW_TRY(path.for_method("GET"));
  auto built = ZW_TRY(build_url(base_url_, path_text));
  auto headers = auth_headers(*this);
  keep_token_on_its_host(headers, built.url, token_host_);
  auto reply = ZW_TRY(fetch_bytes(http_, built, std::move(headers), limit));
  check_build_priority_echo(*this, reply.status, reply.headers);
  return reply;
}

// With an etag the server may answer 304 and no body. That is returned like any other reply, so
// the caller must look at the status before using the bytes.
Result<BytesReply> ApiClient::get_bytes_if_changed(ApiPath path, const std::optional<std::string>& etag,
                                                   TimeLimit limit) const {
  const std::string_view path_text = ZW_TRY(path.for_method("GET"));
  auto built = ZW_TRY(build_url(base_url_, path_text));
  auto headers = auth_headers(*this);
  keep_token_on_its_host(headers, built.url, token_host_);
  // An etag that cannot stand in a header is left out, which makes this an ordinary full fetch.
  if (etag && header_safe(*etag)) set_header(headers, "If-None-Match", *etag);
  return fetch_bytes(http_, built, std::move(headers), limit);
}

// Without following, a redirect comes back as the reply, Location included. Without a cap the body
// is gathered whole, whatever its size.
Result<BytesReply> ApiClient::get_bytes_via(bool follow_redirects, ApiPath path, TimeLimit limit,
                                             std::optional<std::uint64_t> max_body_bytes) const {
  const std::string_view path_text = ZW_TRY(path.for_method("GET"));
  auto built = ZW_TRY(build_url(base_url_, path_text));
  auto headers = auth_headers(*this);
  keep_token_on_its_host(headers, built.url, token_host_);
  const HttpConnection& conn = follow_redirects ? http_ : http_no_redirect_;
  if (max_body_bytes) return fetch_bytes_capped(conn, built, std::move(headers), limit, *max_body_bytes);
  return fetch_bytes(conn, built, std::move(headers), limit);
}

Result<BytesReply> ApiClient::get_bytes_https_redirects(ApiPath path, TimeLimit limit) const {
  const std::string_view path_text = ZW_TRY(path.for_method("GET"));
  auto built = ZW_TRY(build_url(base_url_, path_text));
  auto headers = auth_headers(*this);
  keep_token_on_its_host(headers, built.url, token_host_);
  // Same transport as the other calls, but an http page that redirects to http elsewhere is handed
  // back and not followed.
  auto reply = ZW_TRY(fetch_bytes(http_.transport(), RedirectPolicy::standard_https, built, std::move(headers), limit));
  check_build_priority_echo(*this, reply.status, reply.headers);
  return reply;
}

// Streams the body into the caller's sink and returns only the head. If the transfer fails midway,
// the sink may already hold part of the body.
Result<ResponseHead> ApiClient::get_response(ApiPath path, ResponseSink& sink, TimeLimit limit,
                                             const std::optional<std::string>& etag) const {
  const std::string_view path_text = ZW_TRY(path.for_method("GET"));
  auto built = ZW_TRY(build_url(base_url_, path_text));
  Outgoing out{"GET", auth_headers(*this), std::nullopt};
  keep_token_on_its_host(out.headers, built.url, token_host_);
  if (etag && header_safe(*etag)) set_header(out.headers, "If-None-Match", *etag);

  // Runs the echo check on the head, before the body is read, and remembers the head.
  struct EchoSink : ResponseSink {
    const ApiClient* client;
    ResponseSink* inner;
    ResponseHead seen;
    // Reached once, for the reply that is handed back; heads of followed redirects are not
    // delivered.
    Result<void> head(const ResponseHead& h) override {
      check_build_priority_echo(*client, h.status, h.headers);
      // Copied because the head passed in is a temporary made for this call.
      seen = h;
      return inner->head(h);
    }
    Result<void> chunk(std::string_view bytes) override { return inner->chunk(bytes); }
  } echo;
  // Plain pointers are enough, since exchange returns only after its last call to the sink.
  echo.client = this;
  echo.inner = &sink;

  auto got = http_.transport()->exchange(http_.policy(), built.url, std::move(out), limit, &echo);
  if (!got) {
    // One context serves both stages here, and a GET never carries the note about a sent write, so
    // with_context is not used.
    auto f = std::move(got).error();
    f.error.push_context(fmt::format("GET {}", built.text));
    return std::move(f.error);
  }
  return std::move(echo.seen);
}

// Uploads to an address that carries its own permission. The request starts from an empty header
// list, so neither token nor identity headers go along, and a refusal comes before anything is
// sent.
Result<TextReply> ApiClient::put_presigned(std::string_view url, std::string_view content_type, std::string_view bytes,
                                           TimeLimit limit) const {
  // The address is treated like a token: it appears in no message.
  auto parsed = parse_absolute_url(url);
  if (!parsed) return Error("refused: the upload address handed out by the wiki is not a URL. Nothing was sent.");
  // Plain http is accepted only on this machine, where the address does not cross a network.
  bool allowed = parsed->scheme() == "https" || (parsed->scheme() == "http" && is_loopback_host(parsed->host()));
  if (!allowed) return Error("refused: the upload address handed out by the wiki is not https. Nothing was sent.");
  // The last value sets `bare`: no default headers, and a refused redirect is reported without
  // path or query.
  Outgoing out{"PUT", {}, std::string(bytes), true};
  set_header(out.headers, "Content-Type", std::string(content_type));
  auto got = http_.transport()->exchange(http_.policy(), *parsed, std::move(out), limit, nullptr);
  if (!got) {
    auto f = std::move(got).error();
    // The status arrived: a body that could not be read counts as empty.
    if (f.reading_body && f.status != 0) return TextReply{f.status, {}};
    f.error.push_context("PUT to presigned upload URL failed to send");
    return std::move(f.error);
  }
  // Valid text is moved over as it is; only other bytes go through the replacing decoder, so the
  // result can be printed.
  std::string text = utf8::is_valid(got->body) ? std::move(got->body) : utf8::decode_lossy(got->body);
  return TextReply{got->status, std::move(text)};
}

// Talks to a service at its own address. The token travels as X-Api-Key and not as Authorization,
// and the build priority check is not run on the reply.
Result<JsonReply> ApiClient::post_json_to_service(std::string_view service_base, ApiPath path,
                                                  const Json& body, TimeLimit limit) const {
  const std::string_view path_text = ZW_TRY(path.for_method("POST"));
  auto built = ZW_TRY(build_url(service_base, path_text));
  Outgoing out{"POST", {}, json::compact(body)};
  set_header(out.headers, "Content-Type", "application/json");
  // All conditions must hold: there is a key, it can stand in a header, the base may receive it,
  // and the built URL still has the base's host. Otherwise the request goes out without a key.
  bool send_key = token_ && header_safe(*token_) && may_send_service_key(service_base, env_) &&
                  built.url.host() == url_host(service_base);
  if (send_key) set_header(out.headers, "X-Api-Key", *token_);
  auto got = http_same_origin_.transport()->exchange(http_same_origin_.policy(), built.url, std::move(out), limit,
                                                     nullptr);
  if (!got)
    return with_context(std::move(got).error(), fmt::format("POST {}", built.text),
                        fmt::format("reading response from {}", built.text));
  return JsonReply{got->status, reply_body_value(got->status, got->body)};
}

// ---- multipart ----

namespace {

// Escapes what would end the quoted string or the header line: a"b becomes a%22b. One character
// grows to three at most, which the size estimate in MultipartForm::body relies on.
std::string form_quote(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '"') out += "%22";
    else if (c == '\r') out += "%0D";
    else if (c == '\n') out += "%0A";
    else out += c;
  }
  return out;
}

}  // namespace

MultipartForm make_multipart_form(std::vector<MultipartPart> parts) {
  MultipartForm form;
  form.parts = std::move(parts);
  // Seeds the generator from two draws of the random device, one for the upper 32 bits and one
  // mixed into the lower.
  std::random_device rd;
  std::uniform_int_distribution<std::uint64_t> dist;
  std::mt19937_64 gen((static_cast<std::uint64_t>(rd()) << 32) ^ rd());
  // Four numbers of 16 hex digits and three dashes make 67 characters, under the 70 that multipart
  // allows. The parts are not searched for it; its length makes a match with their bytes
  // practically impossible.
  form.boundary = fmt::format("{:016x}-{:016x}-{:016x}-{:016x}", dist(gen), dist(gen), dist(gen), dist(gen));
  return form;
}

std::string MultipartForm::content_type() const { return "multipart/form-data; boundary=" + boundary; }

namespace {

// The boundary line and headers before a part's bytes.
std::string part_head(const std::string& boundary, const MultipartPart& p) {
  std::string out = "--" + boundary + "\r\n";
  out += "Content-Disposition: form-data; name=\"" + form_quote(p.name) + "\"";
  if (p.filename) out += "; filename=\"" + form_quote(*p.filename) + "\"";
  out += "\r\n";
  if (p.content_type) out += "Content-Type: " + *p.content_type + "\r\n";
  // The blank line ends the part's headers and is needed even when there is no Content-Type.
  out += "\r\n";
  return out;
}

// The two dashes after the boundary mark the end of the form. The line end before it comes from
// the part ahead.
std::string form_end(const std::string& boundary) { return "--" + boundary + "--\r\n"; }

}  // namespace

std::string MultipartForm::body() const {
  std::string out;
  // One allocation: an attachment's bytes are copied once, not again at every growth.
  std::size_t size = boundary.size() + 8;
  // An upper bound, not the exact size: names count three times for escaping, and 96 covers a
  // part's fixed text, which comes to 78 bytes with both a file name and a type.
  for (const auto& p : parts)
    size += p.name.size() * 3 + (p.filename ? p.filename->size() * 3 : 0) +
            (p.content_type ? p.content_type->size() : 0) + p.data.size() + boundary.size() + 96;
  out.reserve(size);
  for (const auto& p : parts) {
    out += part_head(boundary, p);
    out += p.data;
    // Belongs to the boundary that follows and not to the part's data, so the receiver does not
    // count it as content.
    out += "\r\n";
  }
  out += form_end(boundary);
  return out;
}

// Like post_raw, but the form is read while it goes out, so a large attachment need not fit in
// memory. `streamed` is used until the call returns.
Result<JsonReply> post_streamed_form(const ApiClient& client, ApiPath path, const StreamedForm& streamed,
                                     TimeLimit limit) {
  const std::string_view path_text = ZW_TRY(path.for_method("POST"));
  auto built = ZW_TRY(build_url(client.base_url(), path_text));
  Outgoing out{"POST", auth_headers(client), std::nullopt};
  out.stream = std::make_shared<FormStream>(streamed);
  // The token was decided for the base address's host.
  keep_token_on_its_host(out.headers, built.url, url_host(client.base_url()));
  set_header(out.headers, "Content-Type", streamed.form.content_type());
  auto got = client.http().transport()->exchange(client.http().policy(), built.url, std::move(out), limit, nullptr);
  // Looked at before with_context: when the form itself refused, the message should speak of the
  // file and not of the connection.
  if (!got && got.error().from_body) return std::move(got.error().error);
  if (!got)
    return with_context(std::move(got).error(), fmt::format("POST {}", built.text),
                        fmt::format("reading response from {}", built.text));
  check_build_priority_echo(client, got->status, got->headers);
  Json value = reply_body_value(got->status, got->body);
  add_captured_members(got->status, got->headers, value);
  return JsonReply{got->status, std::move(value)};
}

// Lays out the same bytes as MultipartForm::body. Two parts make five pieces: first head, first
// bytes, line end with second head, second bytes, line end with closing boundary. `text` carries
// each line end over to the next piece.
FormStream::FormStream(const StreamedForm& streamed) {
  const MultipartForm& form = streamed.form;
  std::string text;
  for (std::size_t i = 0; i < form.parts.size(); ++i) {
    const MultipartPart& p = form.parts[i];
    // There may be fewer readers than parts, or null ones; those parts are sent from their own
    // data.
    PartReader* reader = i < streamed.readers.size() ? streamed.readers[i].get() : nullptr;
    text += part_head(form.boundary, p);
    pieces_.push_back(Piece{std::exchange(text, {})});
    if (reader) pieces_.push_back(Piece{{}, nullptr, reader});
    else pieces_.push_back(Piece{{}, &p.data});
    text = "\r\n";
  }
  // Without any parts `text` is still empty here, and the form is just its closing boundary.
  text += form_end(form.boundary);
  pieces_.push_back(Piece{std::move(text)});
  for (const Piece& piece : pieces_)
    size_ += piece.reader ? piece.reader->size() : piece.data ? piece.data->size() : piece.text.size();
}

// Copies text and data pieces together into one buffer, but lets a reader fill a call by itself.
// `index_` and `offset_` carry the position to the next call.
Result<std::size_t> FormStream::read(char* into, std::size_t room) {
  std::size_t given = 0;
  while (given < room && index_ < pieces_.size()) {
    Piece& piece = pieces_[index_];
    if (piece.reader) {
      // A reader is started only when this call has given nothing yet, so a failing start cannot
      // discard bytes already copied into the buffer.
      if (offset_ == 0 && given == 0) ZW_TRY_VOID(piece.reader->start());
      if (offset_ == 0 && given > 0) break;  // the reader starts at the next call, alone
      // Lets a reader of size 0 pass: it is started, found complete at offset 0 and left behind
      // without a read.
      if (offset_ == piece.reader->size()) {
        ++index_;
        offset_ = 0;
        continue;
      }
      const std::size_t n = ZW_TRY(piece.reader->read(into + given, room - given));
      // The length has been announced already, so a source that runs short has to fail the
      // request; the server would go on waiting for the missing bytes.
      if (n == 0) return Error("a form part ended before its announced size");
      offset_ += n;
      given += n;
      if (offset_ == piece.reader->size()) {
        ++index_;
        offset_ = 0;
      }
      break;  // what the reader gave goes out before it is asked again
    }
    const std::string_view bytes = piece.data ? std::string_view(*piece.data) : std::string_view(piece.text);
    // Takes the smaller of what the piece has left and what the buffer still holds: a piece of 100
    // bytes at offset 60 gives 16 into a room of 16, and its last 24 at the next call.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size() - offset_, room - given));
    std::memcpy(into + given, bytes.data() + offset_, n);
    offset_ += n;
    given += n;
    // An empty piece copies nothing and is passed in the same step, so the loop always moves on.
    if (offset_ == bytes.size()) {
      ++index_;
      offset_ = 0;
    }
  }
  // With room to fill, 0 comes back only after the last piece, so libcurl does not mistake a pause
  // for the end.
  return given;
}

}  // namespace zw

namespace zw {

// Adds advice on how to check the outcome, but only to a failure that carries kWriteSentNote from
// with_context. Replies, and failures where the write did not go out whole, pass through
// unchanged.
Result<JsonReply> with_write_check(Result<JsonReply> sent, std::string_view check) {
  if (!sent && sent.error().text().find(kWriteSentNote) != std::string::npos)
    sent.error().push_context(fmt::format("{}{}", kWriteCheckLead, check));
  return sent;
}

}  // namespace zw
