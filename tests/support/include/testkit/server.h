// A scripted HTTP server for tests: listens on 127.0.0.1 on a port the
// system picks, answers each method and path with the replies a test
// scripted, and records every request it received.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testkit {

using Clock = std::chrono::steady_clock;
using Headers = std::vector<std::pair<std::string, std::string>>;

struct Reply {
  enum class Fault {
    none,
    // Sends the status and headers promising the body, part of the body,
    // then closes the connection.
    dropConnection,
  };

  int status = 200;
  Headers headers;
  std::string body;
  std::chrono::milliseconds delay{0};  // waited before answering
  Fault fault = Fault::none;

  Reply& header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  Reply& after(std::chrono::milliseconds d) {
    delay = d;
    return *this;
  }
};

Reply json(int status, std::string body);  // application/json
Reply text(int status, std::string body);  // text/plain; charset=utf-8
Reply html(int status, std::string body);  // text/html; charset=utf-8
// The Console's JSON error envelope.
Reply envelope(int status, std::string_view code, std::string_view message,
               const std::vector<std::string>& scopesAllowed = {});
Reply redirect(int status, std::string location);
Reply dropConnection(int status = 200);

struct Request {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // decoded, without query
  Headers headers;
  std::string body;
  Clock::time_point at;  // arrival
  int remotePort = 0;    // the client's port: equal ports, same connection

  // The first value of the header (name matched ignoring case).
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
};

class Server {
public:
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const;
  std::string url() const;  // "http://127.0.0.1:<port>"

  // Answers method + path with replies in order; the last one repeats.
  void script(std::string method, std::string path, std::vector<Reply> replies);
  void on(std::string method, std::string path, Reply r) {
    script(std::move(method), std::move(path), {std::move(r)});
  }
  // What unscripted requests get; a plain 404 unless changed.
  void fallback(Reply r);

  std::vector<Request> requests() const;
  std::vector<Request> requests(std::string_view method, std::string_view path) const;
  size_t count() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testkit
