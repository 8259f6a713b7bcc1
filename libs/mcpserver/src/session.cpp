/*
 * Gives each tool call a session bound to one client, and caches what the Console says about the
 * account. deps::open resolves the client, builds the session and starts a one-time background
 * version check. Sessions share the memo map in deps, keyed by a hash of base URL and token, so
 * accounts don't see each other's entries. The lock on that map is not held during a Console
 * request.
 */
#include "mcpserver/session.h"

#include "apiclient/client.h"
#include "errs/error.h"
#include "strs/strs.h"
#include "tlsutil/sha256.h"

namespace mcpserver {

// Hashing keeps the token itself out of the memo map's keys.
std::string sessionKey(std::string_view base, std::string_view token) {
  std::string material;
  material.reserve(base.size() + 1 + token.size());
  material.append(base).append("|").append(token);
  return tlsutil::sha256Hex(material);
}

deps::deps(ClientFunc client, NowFunc now, std::string version, kvlog::Logger log)
    : client(std::move(client)), now(std::move(now)), version(std::move(version)), log(std::move(log)) {}

deps::~deps() {
  // The check's thread uses this object, so destruction waits for it to finish. Destroying a
  // joinable std::thread would also terminate the program.
  if (skewThread_.joinable()) skewThread_.join();
}

session deps::open(const ctx::Context& c, const CallRequest& req) {
  std::shared_ptr<const apiclient::Client> cl = client(c, req);
  if (!cl) errs::raise("no Console client configured");
  session s(std::move(cl), this);
  checkVersion(c, s);
  return s;
}

// The caller must hold mu and use the returned reference only while holding it, because a later
// call may erase or reset the entry.
memo& deps::entryLocked(const std::string& key, TimePoint now) {
  if (!memos) memos.emplace();
  auto it = memos->find(key);
  if (it != memos->end() && now - it->second.at <= kMemoTTL) return it->second;
  memo& fresh = (*memos)[key];
  fresh = memo{};
  fresh.at = now;
  // Stale entries are swept only when one is created or renewed. The fresh one survives because
  // its age is zero.
  for (auto i = memos->begin(); i != memos->end();) {
    if (now - i->second.at > kMemoTTL) {
      i = memos->erase(i);
    } else {
      ++i;
    }
  }
  return fresh;
}

void deps::checkVersion(const ctx::Context&, const session& s) {
  // Only the first session opened starts the check; later ones skip it, even if their client
  // differs.
  std::call_once(skewOnce_, [&] {
    {
      std::lock_guard<std::mutex> l(skewMu_);
      skewStarted_ = true;
    }
    // The check outlives the call that started it, so it gets a context of
    // its own rather than one the call's end would cancel.
    skewThread_ = std::thread([this, s] {
      ctx::Context c = ctx::withTimeout(ctx::background(), kSkewTimeout);
      try {
        warnSkew(c, s, *this);
      } catch (...) {
        // The check only ever logs; nothing it meets may reach a tool call.
      }
      c.cancel();
      std::lock_guard<std::mutex> l(skewMu_);
      // Set even when the check failed, so waiters learn that it ended, not that it succeeded.
      skewDone_ = true;
      skewCv_.notify_all();
    });
  });
}

bool deps::waitSkewDone(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> l(skewMu_);
  return skewCv_.wait_for(l, timeout, [&] { return skewDone_; });
}

// The key is read from c_ because the parameter has already been moved from, so c_ must be
// declared before key_.
session::session(std::shared_ptr<const apiclient::Client> c, deps* d)
    : c_(std::move(c)), d_(d), key_(sessionKey(c_->Base(), c_->Token())) {}

apiclient::Info session::info(const ctx::Context& c) const {
  TimePoint now = d_->now();
  {
    std::lock_guard<std::mutex> l(d_->mu);
    memo& m = d_->entryLocked(key_, now);
    if (m.infoOK) return m.info;
  }
  apiclient::Info got = apiclient::InventoryAPI(*c_).Info(c);
  std::lock_guard<std::mutex> l(d_->mu);
  // The entry is looked up again because it may have been dropped while the lock was released. Two
  // calls that both miss will both fetch, and the later one overwrites the earlier.
  memo& m = d_->entryLocked(key_, now);
  m.info = got;
  m.infoOK = true;
  return got;
}

std::string session::whoami(const ctx::Context& c) const {
  TimePoint now = d_->now();
  {
    std::lock_guard<std::mutex> l(d_->mu);
    memo& m = d_->entryLocked(key_, now);
    if (m.userOK) return m.username;
  }
  std::string got = apiclient::InventoryAPI(*c_).Limits(c).Username;
  std::lock_guard<std::mutex> l(d_->mu);
  // The username shares its entry's age with the info, so both expire together, whichever was
  // fetched last.
  memo& m = d_->entryLocked(key_, now);
  m.username = got;
  m.userOK = true;
  return got;
}

// With user alice, vm1 becomes alice/vm1, while bob/vm1 is returned unchanged. A blank user costs
// a whoami lookup, and if that is empty too the bare name is returned.
std::string session::qualify(const ctx::Context& c, std::string_view user, std::string_view daemon) const {
  if (daemon.find('/') != std::string_view::npos) return std::string(daemon);
  std::string u(strs::trim(user));
  if (u.empty()) u = whoami(c);
  if (u.empty()) return std::string(daemon);
  return u + "/" + std::string(daemon);
}

}  // namespace mcpserver
