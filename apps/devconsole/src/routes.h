// The emulator's endpoint table. Handlers see the request through Call,
// never the HTTP library, and refuse by throwing Refusal, which the server
// turns into the Console's JSON error envelope.
#pragma once

#include <cctype>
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
  // Where clients reach this server ("http://127.0.0.1:port"), for the
  // absolute URLs an answer hands out.
  std::string baseURL{};
  // The path's {name} segments, each decoded on its own.
  std::map<std::string, std::string> vars{};
  // Request headers, names in lower case.
  std::multimap<std::string, std::string> headers{};

  // The first value of a query parameter, "" when absent.
  std::string param(const std::string& name) const {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
  }
  bool has(const std::string& name) const { return params.count(name) != 0; }
  // A {name} segment of the route's path.
  const std::string& var(const std::string& name) const { return vars.at(name); }
  // The first value of a header (any case), "" when absent.
  std::string header(std::string name) const {
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }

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

// Who may call a route.
enum class Access {
  Token,       // the operator token, or an extra token with one of the scopes
  Operator,    // only the operator credential: no API-token scope covers it
  Capability,  // anyone: possessing the URL is the credential (no bearer)
};

struct Route {
  std::string method;
  // Literal segments, and {name} segments that match any one non-empty
  // segment (Call::var). A literal route wins over a pattern.
  std::string path;
  // Scopes any of which allows an extra token to call it; empty = any token.
  std::vector<std::string> scopes;
  Handler handler;
  Access access = Access::Token;
};

// One function per endpoint group appends its routes.
void addAccountRoutes(std::vector<Route>& out);    // topology, info, ca, limits
void addInventoryRoutes(std::vector<Route>& out);  // exports, gateways, viewers, checks, uptime, default site
void addAdminRoutes(std::vector<Route>& out);      // audit, grants, reports, takedowns, usage, users, updates
void addPublishRoutes(std::vector<Route>& out);    // proxy ports, gateways, switches, default site, exports
void addAccessRoutes(std::vector<Route>& out);     // viewers, grants, takedowns, tokens, users, hosts, updates
void addDomainRoutes(std::vector<Route>& out);     // custom domains and their bindings; the outside-world hooks
void addFoldersRoutes(std::vector<Route>& out);    // shared folders and their sharing switches
void addUptimeRoutes(std::vector<Route>& out);     // uptime monitors and their outages
void addWatchdogRoutes(std::vector<Route>& out);   // watchdogs, their history and ping URLs
void addSignalsRoutes(std::vector<Route>& out);    // signals, sources, and the sources' report URLs

// Scope sets shared by the groups.
inline const std::vector<std::string> readHosts = {"read", "hosts:manage", "services:manage"};
inline const std::vector<std::string> readServices = {"read", "services:manage"};
inline const std::vector<std::string> readHostAdmin = {"read", "hosts:manage"};
inline const std::vector<std::string> adminOnly = {"admin"};

}  // namespace devconsole
