// A server that drops a kept-alive connection under a write: the write goes once, and its loss
// is reported as a transport failure.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/api_client.h"
#include "support/client_test_util.h"

namespace zw {
namespace {

// Answers every GET with 200 on a kept-alive connection; reads any other request whole and
// closes the connection without a byte of reply. Written on plain sockets, so nothing between
// it and the client answers or resends for it.
class DropsWrites {
 public:
  DropsWrites() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listen_fd_, 16), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~DropsWrites() {
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard lock(mu_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : workers_) t.join();
    ::close(listen_fd_);
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // "METHOD target" of every request read, in arrival order.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      std::lock_guard lock(mu_);
      open_.push_back(fd);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    std::string buf;
    char chunk[4096];
    auto fill = [&] {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buf.append(chunk, static_cast<std::size_t>(n));
      return true;
    };
    while (true) {
      std::size_t head_end;
      while ((head_end = buf.find("\r\n\r\n")) == std::string::npos)
        if (!fill()) return finish(fd);
      const std::string head = buf.substr(0, head_end);
      std::size_t length = 0;
      if (auto at = head.find("\r\nContent-Length:"); at != std::string::npos)
        length = std::stoul(head.substr(at + 17));
      while (buf.size() < head_end + 4 + length)
        if (!fill()) return finish(fd);
      buf.erase(0, head_end + 4 + length);
      const std::string line = head.substr(0, head.find(' ', head.find(' ') + 1));
      {
        std::lock_guard lock(mu_);
        requests_.push_back(line);
      }
      if (line.rfind("GET ", 0) != 0) return finish(fd);
      static const std::string reply =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\n\r\n{\"ok\":true}";
      if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size()))
        return finish(fd);
    }
  }
  void finish(int fd) {
    std::lock_guard lock(mu_);
    std::erase(open_, fd);
    ::close(fd);
  }

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::vector<int> open_;
  std::vector<std::thread> workers_;
  std::vector<std::string> requests_;
};

TEST(LostConnection, AWriteOnADroppedKeptAliveConnectionGoesOnce) {
  test::TempHome home;
  for (std::string method : {"POST", "PATCH", "PUT", "DELETE"}) {
    DropsWrites server;
    test::TestClient client(test::config_for(server.base_url()), {}, home);
    ASSERT_TRUE(client.client) << client.client.error().text();
    auto first = client->get_json("/ok");
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(first->status, 200);

    std::optional<Json> body;
    if (method != "DELETE") body = Json{{"body", "hi"}};
    auto write = client->request(method, "/api/w", body);
    ASSERT_FALSE(write) << method;
    // The request went out whole: the wiki may have done it.
    EXPECT_EQ(write.error().outermost(),
              method + " " + server.base_url() + "/api/w (the write was sent in full and may have landed)");
    EXPECT_EQ(write.error().innermost().rfind("connection closed before message completed", 0), 0u)
        << write.error().text();
    EXPECT_EQ(server.requests(), (std::vector<std::string>{"GET /ok", method + " /api/w"})) << method;

    // The client is still good for the next request.
    auto after = client->get_json("/ok");
    ASSERT_TRUE(after) << method << ": " << after.error().text();
  }
}

}  // namespace
}  // namespace zw
