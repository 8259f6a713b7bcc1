// The server of mcp/server.h over the MCP Streamable HTTP transport: one
// listener at /mcp that many clients share, each in a session of its own
// (the Mcp-Session-Id header). POST carries the client's messages; a call
// is answered on an event stream of its own, anything else as one JSON
// body; GET opens the stream that carries the server's own requests
// (keep-alive pings); DELETE ends a session.
//
// Every request must carry the bearer key; an Origin header must name a
// loopback origin or one listed; the Host header must name the listener.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ctx/context.h"

namespace mcp {

class Server;

struct HttpOptions {
  // Where to listen: a numeric address or "localhost"; port 0 picks one.
  std::string host = "127.0.0.1";
  int port = 0;
  // The bearer key every request must carry. Required.
  std::string key;
  // Origins accepted beside the loopback ones, such as
  // "https://agent.example.com".
  std::vector<std::string> origins;
  // Sessions kept at once; a new one then replaces the longest unused idle
  // one, or is refused when every session is busy.
  size_t maxSessions = 128;
  // Open GET event streams; each holds a thread while it is open.
  size_t maxStreams = 64;
  // Requests served at once; others wait for a thread.
  int threads = 128;
  // How long one read or write of a request or an answer may wait.
  std::chrono::seconds ioTimeout{10};
  // A session with no call in flight and no open stream is ended after this.
  std::chrono::seconds sessionIdle{std::chrono::minutes(30)};
};

class HttpServer {
public:
  // Binds the listener; throws errs::Failure when it cannot, or when srv
  // is already serving.
  HttpServer(Server& srv, HttpOptions opts);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The address listened on, as host:port ("[::1]:8765" for IPv6), and the
  // endpoint's URL.
  std::string address() const;
  std::string url() const;

  // Serves until ctx ends, then stops accepting, lets the calls in flight
  // end (each at its own deadline at the latest), closes the event streams
  // and returns. Throws errs::Failure when the listener fails.
  void serve(const ctx::Context& ctx);

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

// Whether a request's Origin header may reach the server: a loopback
// origin (http or https, localhost, 127.0.0.1 or [::1], any port) or one of
// extra, compared without case.
bool originAllowed(std::string_view origin, const std::vector<std::string>& extra);

// Whether a Host header names a listener on host:port: that host, or for
// a loopback listener any loopback name, always with the port; any name
// with the port when the listener takes every address.
bool hostAllowed(std::string_view hostHeader, std::string_view host, int port);

// Whether host is a loopback address or "localhost".
bool isLoopbackHost(std::string_view host);

// Compares a presented key with the expected one in time that does not
// depend on where they differ.
bool keyMatches(std::string_view presented, std::string_view key);

// A fresh unguessable token: n random bytes from GnuTLS, in hexadecimal.
std::string randomHex(size_t n);

}  // namespace mcp
