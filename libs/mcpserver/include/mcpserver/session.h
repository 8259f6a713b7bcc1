// Per-call sessions over the state every tool handler shares: a cache of
// the Console's info record and the token's username, per credential, kept
// for 60 seconds under one lock, and the once-per-process version check.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "apiclient/inventory.h"
#include "ctx/context.h"
#include "kvlog/logger.h"
#include "mcpserver/server.h"

namespace mcpserver {

inline constexpr std::chrono::seconds kMemoTTL{60};
inline constexpr std::chrono::seconds kSkewTimeout{5};

struct memo {
  TimePoint at{};
  apiclient::Info info;
  bool infoOK = false;
  std::string username;
  bool userOK = false;
};

class session;

class deps {
public:
  deps(ClientFunc client, NowFunc now, std::string version, kvlog::Logger log);
  ~deps();
  deps(const deps&) = delete;
  deps& operator=(const deps&) = delete;

  ClientFunc client;
  NowFunc now;
  std::string version;
  kvlog::Logger log;
  // Only the read tools are served: they withhold what would let a caller
  // change something (capability URLs).
  bool readOnly = false;

  // Gets the call's client and makes its session; the first call that gets
  // one starts the version check. Errors of the client function pass
  // through unchanged.
  session open(const ctx::Context& c, const CallRequest& req);

  // The live entry for key at now (mu held): reuses one at most 60 s old,
  // else makes a fresh one and sweeps out the expired.
  memo& entryLocked(const std::string& key, TimePoint now);

  void checkVersion(const ctx::Context& c, const session& s);
  bool waitSkewDone(std::chrono::milliseconds timeout);

  std::mutex mu;
  std::optional<std::map<std::string, memo>> memos;

private:
  std::once_flag skewOnce_;
  std::mutex skewMu_;
  std::condition_variable skewCv_;
  bool skewStarted_ = false;
  bool skewDone_ = false;
  std::thread skewThread_;
};

class session {
public:
  session(std::shared_ptr<const apiclient::Client> c, deps* d);

  const apiclient::Client& client() const { return *c_; }
  const std::string& key() const { return key_; }
  bool readOnly() const { return d_->readOnly; }

  apiclient::Info info(const ctx::Context& c) const;
  std::string whoami(const ctx::Context& c) const;
  // "username/daemon" of a bare daemon name (see the tools' inputs).
  std::string qualify(const ctx::Context& c, std::string_view user, std::string_view daemon) const;

private:
  std::shared_ptr<const apiclient::Client> c_;
  deps* d_;
  std::string key_;
};

// 64 lowercase hex characters: SHA-256 of base, "|" and token.
std::string sessionKey(std::string_view base, std::string_view token);

// The skew check itself: logs at most one warning.
void warnSkew(const ctx::Context& c, const session& s, const deps& d);

}  // namespace mcpserver
