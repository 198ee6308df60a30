// A stand-alone server for bench/compare/api_big_compare: GET /api/big answers with a JSON reply of about
// the size given in MiB (default 50): one object holding a list of part records with text, escapes,
// accented letters, integers, fractions, nested objects and nulls, much as a listing of the wiki's
// looks. Three more routes answer the same listing with one member added that the parsed value
// cannot hold: /api/big-number (a 30-digit integer), /api/big-repeat (a repeated top-level key) and
// /api/big-byte (a byte that is not UTF-8). Every reply is prepared before the first request and
// written with plain socket calls, so the server costs next to nothing beside the client. Prints
// its base address on one line and serves until its standard input closes. Not part of the CMake
// build.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <thread>

#include "serve.h"

namespace {

std::string listing(std::size_t target, const std::string& added) {
  std::string body = R"({"total":0,)" + added + R"("page":{"owner":"acme","slug":"parts"},"items":[)";
  body.reserve(target + 4096);
  char record[1024];
  for (long i = 0; body.size() < target; ++i) {
    const int n = std::snprintf(
        record, sizeof record,
        R"(%s{"id":"part-%07ld","name":"Résistance %ld Ω \"carbon\" — 0603","value":%ld,"tolerance":0.0%ld,)"
        R"("price":%ld.%04ld,"tags":["smd","0603","e%ld"],"stock":{"lcsc":%ld,"digikey":null,"ratio":1.5e-%ld},)"
        R"("active":%s,"note":"line one\nline two\tand a tab, caf\u00e9 \/ slash","updated":"2026-01-02T03:04:05Z"})",
        i == 0 ? "" : ",", i, i % 1000, i * 37, i % 9 + 1, i % 100, i % 10000, i % 96, i * 13 % 5000, i % 20 + 1,
        i % 3 == 0 ? "true" : "false");
    body.append(record, static_cast<std::size_t>(n));
  }
  body += "]}";
  return body;
}

std::map<std::string, std::string> g_replies;  // path -> the whole HTTP reply

bool send_all(int fd, const char* p, std::size_t n) {
  while (n != 0) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

void serve(int fd) {
  std::string in;
  char buf[8192];
  while (true) {
    std::size_t end;
    while ((end = in.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
      if (r <= 0) {
        ::close(fd);
        return;
      }
      in.append(buf, static_cast<std::size_t>(r));
    }
    const std::string head = in.substr(0, end);
    in.erase(0, end + 4);
    const std::size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
    std::string path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    if (const std::size_t q = path.find('?'); q != std::string::npos) path.resize(q);
    auto it = g_replies.find(path);
    static const std::string missing =
        "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
    const std::string& reply = it == g_replies.end() ? missing : it->second;
    if (!send_all(fd, reply.data(), reply.size())) break;
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t target = static_cast<std::size_t>(argc > 1 ? std::atol(argv[1]) : 50) * 1024 * 1024;
  const std::pair<const char*, std::string> routes[] = {
      {"/api/big", ""},
      {"/api/big-number", R"("n":123456789012345678901234567890,)"},
      {"/api/big-repeat", R"("total":1,)"},
      {"/api/big-byte", "\"s\":\"caf\xE9\","},
  };
  for (const auto& [path, added] : routes) {
    const std::string body = listing(target, added);
    g_replies[path] = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 64) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("big_reply_server");
    return 1;
  }
  std::thread([listener] {
    while (true) {
      const int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) continue;
      std::thread(serve, fd).detach();
    }
  }).detach();
  bench::serve_until_stdin_closes("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
  return 0;
}
