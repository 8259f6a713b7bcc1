// What the changing endpoints share: strict body decoding and the checks a
// Console makes before it touches the account, each refusing with the code
// a client can match on.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "errs/error.h"
#include "names/names.h"
#include "routes.h"
#include "strs/strs.h"

namespace devconsole::change {

// The body as T; a body that is not the record's JSON is a bad request.
template <class T>
T body(const Call& c) {
  T v{};
  try {
    jsonio::decode(c.body, v);
  } catch (const errs::Failure& f) {
    refuse(400, "invalid_request", "invalid JSON body: " + f.error().message());
  }
  return v;
}

inline Reply ok() { return Reply{200, "application/json", "{}"}; }

inline Host& host(Call& c, const std::string& name) {
  if (name.empty()) refuse(400, "invalid_request", "daemon is required");
  Host* h = c.account.findHost(name);
  if (!h) refuse(404, "not_found", "no such daemon: " + name);
  return *h;
}

// A target "username/daemon/app" whose host the account has.
inline names::Target target(Call& c, const std::string& t) {
  names::Target parsed;
  try {
    parsed = names::ParseTarget(t);
  } catch (const errs::Failure& f) {
    refuse(400, "invalid_request", f.error().message());
  }
  host(c, parsed.Username + "/" + parsed.Daemon);
  return parsed;
}

inline bool knownUser(const Account& a, std::string_view user) {
  return std::any_of(a.Users.begin(), a.Users.end(), [&](const auto& u) { return u.Username == user; });
}

inline void user(Call& c, const std::string& name) {
  if (name.empty()) refuse(400, "invalid_request", "username is required");
  if (!knownUser(c.account, name)) refuse(404, "not_found", "no such user: " + name);
}

// tcp or udp; empty means tcp.
inline std::string transport(const std::string& proto) {
  if (proto.empty()) return "tcp";
  if (proto != "tcp" && proto != "udp") refuse(400, "invalid_request", "proto must be tcp or udp, not " + strs::quote(proto));
  return proto;
}

// Refuses one more item of a quota the account has used up.
inline void quota(Call& c, const std::string& key) {
  auto q = c.account.Quotas.find(key);
  if (q == c.account.Quotas.end()) return;
  int64_t limit = 0;
  try {
    jsonio::decode(q->second.text, limit);
  } catch (const errs::Failure&) {
    return;  // not a count
  }
  auto used = c.account.limits(c.account.Username).Used;
  if (used[key] >= limit) refuse(403, "quota_exceeded", "quota " + key + " of " + std::to_string(limit) + " reached");
}

}  // namespace devconsole::change
