// The emulator's endpoint table. Handlers see the request through Call,
// never the HTTP library, and refuse by throwing Refusal, which the server
// turns into the Console's JSON error envelope.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "devconsole/account.h"
#include "jsonio/record.h"

namespace devconsole {

struct Refusal {
  int status;
  std::string code, message;
  std::vector<std::string> scopesAllowed;
};

[[noreturn]] inline void refuse(int status, std::string code, std::string message) {
  throw Refusal{status, std::move(code), std::move(message), {}};
}

struct Reply {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
};

struct Call {
  std::string method, path, body;
  std::multimap<std::string, std::string> params;
  Account& account;
  // Server-wide facts handlers may need.
  const std::string& caPEM;
  bool nullEmptyLists;

  // The first value of a query parameter, "" when absent.
  std::string param(const std::string& name) const {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
  }
  bool has(const std::string& name) const { return params.count(name) != 0; }

  template <class T>
  Reply json(const T& v) const {
    return Reply{200, "application/json", jsonio::encode(v)};
  }
  // A list body; null instead of [] for an empty list when asked to.
  template <class T>
  Reply list(const std::vector<T>& v) const {
    if (v.empty() && nullEmptyLists) return Reply{200, "application/json", "null"};
    return json(v);
  }
};

using Handler = std::function<Reply(Call&)>;

struct Route {
  std::string method, path;
  // Scopes any of which allows an extra token to call it; empty = any token.
  std::vector<std::string> scopes;
  Handler handler;
};

// One function per endpoint group appends its routes.
void addAccountRoutes(std::vector<Route>& out);    // topology, info, ca, limits
void addInventoryRoutes(std::vector<Route>& out);  // exports, gateways, viewers, checks, uptime, default site
void addAdminRoutes(std::vector<Route>& out);      // audit, grants, reports, takedowns, usage, users, updates
void addPublishRoutes(std::vector<Route>& out);    // proxy ports, gateways, switches, default site, exports
void addAccessRoutes(std::vector<Route>& out);     // viewers, grants, takedowns, tokens, users, hosts, updates
void addDomainRoutes(std::vector<Route>& out);     // custom domains and their bindings; the outside-world hooks

// Scope sets shared by the groups.
inline const std::vector<std::string> readHosts = {"read", "hosts:manage", "services:manage"};
inline const std::vector<std::string> readServices = {"read", "services:manage"};
inline const std::vector<std::string> readHostAdmin = {"read", "hosts:manage"};
inline const std::vector<std::string> adminOnly = {"admin"};

}  // namespace devconsole
