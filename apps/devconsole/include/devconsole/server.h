// A local stand-in for the Console's REST API, for development and tests:
// an in-memory account served over plain HTTP on a loopback port. It is not
// a Console: nothing is persisted, no host can connect to it, and it checks
// only what clients need to see refused.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devconsole/account.h"
#include "devconsole/dist.h"

namespace devconsole {

struct Options {
  // The bearer token with every scope. Required.
  std::string token;
  // The account to serve; the seeded demo account when absent.
  std::optional<Account> account;
  // host:port to listen on; port 0 picks a free one.
  std::string listen = "127.0.0.1:0";
  // Serve null instead of [] for empty lists, as some Consoles do.
  bool nullEmptyLists = false;
  // The tree served under /dist (none: /dist/version.txt answers 404).
  DistTree dist{};
};

// A canned answer that replaces the next responses, for exercising clients.
struct Fault {
  int status = 503;
  std::string body = "service unavailable";
  std::string contentType = "text/plain; charset=utf-8";
  std::string retryAfter;  // sent as Retry-After when non-empty
  // Only requests whose path starts with this are affected ("" = all).
  std::string pathPrefix;

  // A fault answered with the Console's JSON error envelope.
  static Fault envelope(int status, std::string code, std::string message);
};

// One request as the server saw it.
struct SeenRequest {
  std::string method, target, authorization, body;
};

// Exclusive access to the served account; the server waits while one lives.
template <class T>
class Locked {
public:
  Locked(std::unique_lock<std::mutex> lock, T* p) : lock_(std::move(lock)), p_(p) {}
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }

private:
  std::unique_lock<std::mutex> lock_;
  T* p_;
};

class Server {
public:
  explicit Server(Options opts);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and starts serving in the background. Throws errs::Failure when
  // the address cannot be bound.
  void start();
  // Stops serving and waits for the listener; safe to call twice.
  void stop();

  int port() const;
  // "http://127.0.0.1:<port>"
  std::string baseURL() const;
  // The PEM certificate of the throwaway CA served at /api/v1/ca.
  const std::string& caPEM() const;

  Locked<Account> account();
  // The distribution tree, to change what /dist serves.
  Locked<DistTree> dist();

  // The next count requests matching the fault's path prefix are answered
  // with it instead of being served.
  void failNext(int count, Fault f);
  // Every response waits this long first (0 turns it off).
  void setDelay(std::chrono::milliseconds d);
  // The requests served so far, oldest first.
  std::vector<SeenRequest> requests() const;
  void clearRequests();

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace devconsole
