// Who may reach what: app viewers, shares, takedowns, users, join tokens and
// the removal of hosts.
#include "apiclient/call.h"
#include "apiclient/client.h"
#include "apiclient/query.h"
#include "apiclient/publishing.h"
#include "body.h"

namespace apiclient {

using detail::Dict;
using detail::value;

namespace {
// Builds the JSON object for the request bodies below whose fields are all strings. Each view is
// copied into a std::string before it is wrapped, so the result does not depend on the caller's
// buffers.
Dict texts(std::initializer_list<std::pair<const char*, std::string_view>> kv) {
  Dict d;
  for (const auto& [k, v] : kv) d.emplace(k, value(std::string(v)));
  return d;
}
}  // namespace

void PublishingAPI::AddAppViewer(const ctx::Context& c, std::string_view target, std::string_view viewer) const {
  // The body is a named local because do_ takes its address, and it has to live until the call
  // returns.
  Dict body = texts({{"target", target}, {"viewer", viewer}});
  do_(*c_, c, "POST", "/api/v1/app-viewers", &body);
}

// Deletions in this file carry their arguments in the query string and pass no body, so the keys
// here must match those AddAppViewer sends.
void PublishingAPI::RemoveAppViewer(const ctx::Context& c, std::string_view target, std::string_view viewer) const {
  do_(*c_, c, "DELETE",
      query("/api/v1/app-viewers", Values{{"target", std::string(target)}, {"viewer", std::string(viewer)}}));
}

// Grants live under v0 while app viewers live under v1; the version belongs to each path, so do
// not align them.
void PublishingAPI::AddGrant(const ctx::Context& c, std::string_view target, std::string_view grantee) const {
  Dict body = texts({{"grantee", grantee}, {"target", target}});
  do_(*c_, c, "POST", "/api/v0/grants", &body);
}

void PublishingAPI::RevokeGrant(const ctx::Context& c, std::string_view target, std::string_view grantee) const {
  do_(*c_, c, "DELETE",
      query("/api/v0/grants", Values{{"target", std::string(target)}, {"grantee", std::string(grantee)}}));
}

void PublishingAPI::AddTakedown(const ctx::Context& c, std::string_view host, std::string_view reason) const {
  Dict body = texts({{"host", host}, {"reason", reason}});
  do_(*c_, c, "POST", "/api/v0/takedowns", &body);
}

// The host alone identifies a takedown, so the reason given to AddTakedown is not needed to lift
// it.
void PublishingAPI::RemoveTakedown(const ctx::Context& c, std::string_view host) const {
  do_(*c_, c, "DELETE", query("/api/v0/takedowns", Values{{"host", std::string(host)}}));
}

// Unlike the other calls here, this one reads a reply: do_ fills res, and the name is patched up
// only afterwards. With req.Daemon "web1", a reply without a name yields "web1", while a name in
// the reply is kept even if it differs.
TokenResult PublishingAPI::NewToken(const ctx::Context& c, const TokenRequest& req) const {
  TokenResult res;
  do_(*c_, c, "POST", "/api/v1/tokens", &req, &res);
  // Older Consoles leave the name out; the caller asked for one, so it
  // always gets one back.
  if (res.Daemon.empty()) res.Daemon = req.Daemon;
  return res;
}

void PublishingAPI::CreateUser(const ctx::Context& c, std::string_view username, std::string_view email) const {
  Dict body = texts({{"email", email}, {"username", username}});
  do_(*c_, c, "POST", "/api/v0/users", &body);
}

// Same path and body as CreateUser, so the verb alone separates changing an account from creating
// one. Both arguments are string views, so swapping them still compiles.
void PublishingAPI::SetUserEmail(const ctx::Context& c, std::string_view username, std::string_view email) const {
  Dict body = texts({{"email", email}, {"username", username}});
  do_(*c_, c, "PATCH", "/api/v0/users", &body);
}

void PublishingAPI::DeleteUser(const ctx::Context& c, std::string_view username) const {
  do_(*c_, c, "DELETE", query("/api/v0/users", Values{{"username", std::string(username)}}));
}

void PublishingAPI::RemoveDaemon(const ctx::Context& c, std::string_view daemon) const {
  do_(*c_, c, "DELETE", query("/api/v1/daemons", Values{{"daemon", std::string(daemon)}}));
}

}  // namespace apiclient
