// Publishing and administration: the account changes of proxy ports,
// gateway publications, a host's switches, the default site, exports,
// viewers, shares, takedowns, users, join tokens and host removal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "apiclient/inventory.h"

namespace ctx {
class Context;
}

namespace apiclient {

class Client;

// POST /api/v1/tokens: mints a join token (or a client identity).
struct TokenRequest {
  std::string Username, Daemon, Kind;
  int64_t TTLSeconds = 0;
  static auto jsonFields() {
    using F = jsonio::Fields<TokenRequest>;
    return std::make_tuple(F::omit("username", &TokenRequest::Username, "the account the host joins"),
                           F::req("daemon", &TokenRequest::Daemon, "the host's short name"),
                           F::omit("kind", &TokenRequest::Kind, "client mints a client identity instead of a host"),
                           F::omit("ttl_seconds", &TokenRequest::TTLSeconds, "lifetime of the token, seconds"));
  }
};

struct TokenResult {
  std::string Token, Daemon;
  static auto jsonFields() {
    using F = jsonio::Fields<TokenResult>;
    return std::make_tuple(F::req("token", &TokenResult::Token, "the one-time join token"),
                           F::req("daemon", &TokenResult::Daemon, "the name the token binds"));
  }
};

// One request each, values passed through as given (the Console validates
// them). Removals send every query parameter, empty ones included.
class PublishingAPI {
public:
  explicit PublishingAPI(const Client& c) : c_(&c) {}

  void AddProxyPort(const ctx::Context& c, std::string_view daemon, std::string_view listen, std::string_view proto,
                    std::string_view target) const;
  void RemoveProxyPort(const ctx::Context& c, std::string_view daemon, std::string_view listen) const;
  void AddGateway(const ctx::Context& c, std::string_view daemon, int64_t port, std::string_view proto,
                  std::string_view target) const;
  void RemoveGateway(const ctx::Context& c, std::string_view daemon, int64_t port, std::string_view proto) const;
  void SetDaemonWeb(const ctx::Context& c, std::string_view daemon, bool enabled) const;
  void SetDaemonProxy(const ctx::Context& c, std::string_view daemon, bool enabled) const;
  // Returns the record the Console stored.
  apiclient::WebDefaultSite SetWebDefaultSite(const ctx::Context& c, const apiclient::WebDefaultSite& site) const;
  void AddExport(const ctx::Context& c, const Export& e) const;
  void RemoveExport(const ctx::Context& c, std::string_view daemon, std::string_view name) const;
  void AddAppViewer(const ctx::Context& c, std::string_view target, std::string_view viewer) const;
  void RemoveAppViewer(const ctx::Context& c, std::string_view target, std::string_view viewer) const;
  void AddGrant(const ctx::Context& c, std::string_view target, std::string_view grantee) const;
  void RevokeGrant(const ctx::Context& c, std::string_view target, std::string_view grantee) const;
  void AddTakedown(const ctx::Context& c, std::string_view host, std::string_view reason) const;
  void RemoveTakedown(const ctx::Context& c, std::string_view host) const;
  // The result's daemon is never empty: the requested name fills it in.
  TokenResult NewToken(const ctx::Context& c, const TokenRequest& req) const;
  void CreateUser(const ctx::Context& c, std::string_view username, std::string_view email) const;
  void SetUserEmail(const ctx::Context& c, std::string_view username, std::string_view email) const;
  void DeleteUser(const ctx::Context& c, std::string_view username) const;
  void RemoveDaemon(const ctx::Context& c, std::string_view daemon) const;

private:
  const Client* c_;
};

}  // namespace apiclient
