// How often a request reaches the Console when a kept-alive connection dies
// under it: libcurl sends a request again on a fresh connection when a
// reused one closes before any answer, which must never repeat a write and
// must count against a GET's three tries.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "apiclient/client.h"
#include "apiclient/errors.h"
#include "apiclient/publishing.h"

namespace {

// Answers the first request of every connection and, like a server whose
// keep-alive ran out as the client reused the connection, reads any later
// request on it and closes without a word.
class OneAnswerPerConnection {
public:
  OneAnswerPerConnection(int status, std::string body) : status_(status), body_(std::move(body)) {
    lfd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(lfd_, 16), 0);
    socklen_t len = sizeof a;
    ::getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    EXPECT_EQ(::pipe2(wake_, O_CLOEXEC), 0);
    accepter_ = std::thread([this] { acceptLoop(); });
  }
  ~OneAnswerPerConnection() {
    (void)!::write(wake_[1], "x", 1);
    accepter_.join();
    for (auto& t : conns_) t.join();
    ::close(lfd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The request lines received, answered or not.
  std::vector<std::string> seen() const {
    std::lock_guard<std::mutex> g(mu_);
    return seen_;
  }

private:
  // One request: its line, once its header block and body are in.
  bool readRequest(int fd, std::string& buf, std::string* line) {
    for (;;) {
      size_t end = buf.find("\r\n\r\n");
      if (end != std::string::npos) {
        size_t length = 0;
        std::string head = buf.substr(0, end);
        for (std::string key : {"Content-Length: ", "content-length: "}) {
          if (size_t k = head.find(key); k != std::string::npos) length = std::stoul(head.substr(k + key.size()));
        }
        if (buf.size() >= end + 4 + length) {
          *line = head.substr(0, head.find("\r\n"));
          buf.erase(0, end + 4 + length);
          return true;
        }
      }
      pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(p, 2, -1) <= 0 || p[1].revents) return false;
      char chunk[4096];
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) return false;
      buf.append(chunk, static_cast<size_t>(n));
    }
  }

  void serve(int fd) {
    std::string buf, line;
    for (int n = 0; readRequest(fd, buf, &line); ++n) {
      {
        std::lock_guard<std::mutex> g(mu_);
        seen_.push_back(line);
      }
      if (n > 0) break;  // a reused connection: dropped unanswered
      std::string resp = "HTTP/1.1 " + std::to_string(status_) + " X\r\nContent-Type: application/json\r\n" +
                         "Content-Length: " + std::to_string(body_.size()) + "\r\n\r\n" + body_;
      if (::write(fd, resp.data(), resp.size()) != static_cast<ssize_t>(resp.size())) break;
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }

  void acceptLoop() {
    for (;;) {
      pollfd p[2] = {{lfd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(p, 2, -1) <= 0 || p[1].revents) return;
      int fd = ::accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      conns_.emplace_back([this, fd] { serve(fd); });
    }
  }

  int status_;
  std::string body_;
  int lfd_ = -1, port_ = 0;
  int wake_[2] = {-1, -1};
  std::thread accepter_;
  std::vector<std::thread> conns_;
  mutable std::mutex mu_;
  std::vector<std::string> seen_;
};

size_t countOf(const std::vector<std::string>& lines, const std::string& method) {
  size_t n = 0;
  for (const auto& l : lines) n += l.rfind(method + " ", 0) == 0;
  return n;
}

TEST(Resend, AWriteReachesTheConsoleAtMostOnce) {
  OneAnswerPerConnection srv(200, "{}");
  apiclient::Client client = apiclient::New(srv.url(), "tok");
  ctx::Context bg = ctx::background();
  apiclient::PublishingAPI api(client);
  // A read leaves a kept-alive connection behind for the writes to find.
  client.doJSON(bg, "GET", "/api/v1/t", std::nullopt, nullptr);
  api.SetDaemonProxy(bg, "alice/gw1", true);
  client.doJSON(bg, "GET", "/api/v1/t", std::nullopt, nullptr);
  api.RemoveDaemon(bg, "alice/vm1");
  auto seen = srv.seen();
  EXPECT_EQ(countOf(seen, "POST"), 1u) << ::testing::PrintToString(seen);
  EXPECT_EQ(countOf(seen, "DELETE"), 1u) << ::testing::PrintToString(seen);
}

TEST(Resend, AGetIsTriedAtMostThreeTimesInAll) {
  OneAnswerPerConnection srv(503, R"({"error":{"code":"internal","message":"busy"}})");
  apiclient::Client client = apiclient::New(srv.url(), "tok");
  try {
    client.doJSON(ctx::background(), "GET", "/api/v1/t", std::nullopt, nullptr);
    ADD_FAILURE() << "a Console that only fails cannot succeed";
  } catch (const errs::Failure& f) {
    // Either the last 503 or the dropped third try: a failure either way.
    EXPECT_TRUE(errs::is(f.error(), apiclient::ErrServer) || errs::is(f.error(), apiclient::ErrTransport))
        << f.error().message();
  }
  EXPECT_EQ(countOf(srv.seen(), "GET"), 3u) << ::testing::PrintToString(srv.seen());
}

}  // namespace
