// Publishing changes: proxy ports, gateway publications, a host's web and
// reverse-proxy switches, the default site and Console-managed exports.
#include "apiclient/call.h"
#include "apiclient/client.h"
#include "apiclient/query.h"
#include "apiclient/types.h"
#include "body.h"

namespace apiclient {

using detail::Dict;
using detail::value;

void Client::AddProxyPort(const ctx::Context& c, std::string_view daemon, std::string_view listen,
                          std::string_view proto, std::string_view target) const {
  Dict body{{"daemon", value(std::string(daemon))},
            {"listen", value(std::string(listen))},
            {"proto", value(std::string(proto))},
            {"target", value(std::string(target))}};
  do_(*this, c, "POST", "/api/v1/proxy-ports", &body);
}

void Client::RemoveProxyPort(const ctx::Context& c, std::string_view daemon, std::string_view listen) const {
  do_(*this, c, "DELETE",
      query("/api/v1/proxy-ports", Values{{"daemon", std::string(daemon)}, {"listen", std::string(listen)}}));
}

void Client::AddGateway(const ctx::Context& c, std::string_view daemon, int64_t port, std::string_view proto,
                        std::string_view target) const {
  Dict body{{"daemon", value(std::string(daemon))},
            {"port", value(port)},
            {"proto", value(std::string(proto))},
            {"target", value(std::string(target))}};
  do_(*this, c, "POST", "/api/v1/gateways", &body);
}

void Client::RemoveGateway(const ctx::Context& c, std::string_view daemon, int64_t port,
                           std::string_view proto) const {
  do_(*this, c, "DELETE",
      query("/api/v1/gateways", Values{{"daemon", std::string(daemon)},
                                       {"port", std::to_string(port)},
                                       {"proto", std::string(proto)}}));
}

void Client::SetDaemonWeb(const ctx::Context& c, std::string_view daemon, bool enabled) const {
  Dict body{{"daemon", value(std::string(daemon))}, {"enabled", value(enabled)}};
  do_(*this, c, "POST", "/api/v1/daemons/web", &body);
}

void Client::SetDaemonProxy(const ctx::Context& c, std::string_view daemon, bool enabled) const {
  Dict body{{"daemon", value(std::string(daemon))}, {"enabled", value(enabled)}};
  do_(*this, c, "POST", "/api/v1/daemons/proxy", &body);
}

WebDefaultSite Client::SetWebDefaultSite(const ctx::Context& c, const apiclient::WebDefaultSite& site) const {
  apiclient::WebDefaultSite stored;
  do_(*this, c, "PUT", "/api/v1/web/default-site", &site, &stored);
  return stored;
}

void Client::AddExport(const ctx::Context& c, const Export& e) const { do_(*this, c, "POST", "/api/v1/exports", &e); }

void Client::RemoveExport(const ctx::Context& c, std::string_view daemon, std::string_view name) const {
  do_(*this, c, "DELETE",
      query("/api/v1/exports", Values{{"daemon", std::string(daemon)}, {"name", std::string(name)}}));
}

}  // namespace apiclient
