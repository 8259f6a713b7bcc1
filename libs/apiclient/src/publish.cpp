// Publishing changes: proxy ports, gateway publications, a host's web and
// reverse-proxy switches, the default site and Console-managed exports.
#include "apiclient/call.h"
#include "apiclient/client.h"
#include "apiclient/query.h"
#include "apiclient/publishing.h"
#include "body.h"

namespace apiclient {

using detail::Dict;
using detail::value;

// Sends the four values as one JSON object. No output object is passed to do_, so the caller
// learns of success only by the call returning without a failure.
void PublishingAPI::AddProxyPort(const ctx::Context& c, std::string_view daemon, std::string_view listen,
                          std::string_view proto, std::string_view target) const {
  Dict body{{"daemon", value(std::string(daemon))},
            {"listen", value(std::string(listen))},
            {"proto", value(std::string(proto))},
            {"target", value(std::string(target))}};
  do_(*c_, c, "POST", "/api/v1/proxy-ports", &body);
}

// A port is named by daemon and listen alone; proto and target are not needed to remove it. Both
// values go in the query, and unlike optional parameters they are sent even when empty.
void PublishingAPI::RemoveProxyPort(const ctx::Context& c, std::string_view daemon, std::string_view listen) const {
  do_(*c_, c, "DELETE",
      query("/api/v1/proxy-ports", Values{{"daemon", std::string(daemon)}, {"listen", std::string(listen)}}));
}

void PublishingAPI::AddGateway(const ctx::Context& c, std::string_view daemon, int64_t port, std::string_view proto,
                        std::string_view target) const {
  Dict body{{"daemon", value(std::string(daemon))},
            {"port", value(port)},
            {"proto", value(std::string(proto))},
            {"target", value(std::string(target))}};
  do_(*c_, c, "POST", "/api/v1/gateways", &body);
}

// Proto is part of what names a gateway here, next to daemon and port, so the caller must give the
// one used when adding it. Port 443 with proto "tcp" becomes the parameters port=443 and
// proto=tcp.
void PublishingAPI::RemoveGateway(const ctx::Context& c, std::string_view daemon, int64_t port,
                           std::string_view proto) const {
  do_(*c_, c, "DELETE",
      query("/api/v1/gateways", Values{{"daemon", std::string(daemon)},
                                       {"port", std::to_string(port)},
                                       {"proto", std::string(proto)}}));
}

// Sends the wanted state rather than a toggle, so repeating a call with the same value repeats the
// same request.
void PublishingAPI::SetDaemonWeb(const ctx::Context& c, std::string_view daemon, bool enabled) const {
  Dict body{{"daemon", value(std::string(daemon))}, {"enabled", value(enabled)}};
  do_(*c_, c, "POST", "/api/v1/daemons/web", &body);
}

// Takes the same body as SetDaemonWeb; only the path tells the two switches apart.
void PublishingAPI::SetDaemonProxy(const ctx::Context& c, std::string_view daemon, bool enabled) const {
  Dict body{{"daemon", value(std::string(daemon))}, {"enabled", value(enabled)}};
  do_(*c_, c, "POST", "/api/v1/daemons/proxy", &body);
}

// Returns the site decoded from the reply. Callers should go on with that value, as it need not
// equal the one they passed in.
WebDefaultSite PublishingAPI::SetWebDefaultSite(const ctx::Context& c, const apiclient::WebDefaultSite& site) const {
  apiclient::WebDefaultSite stored;
  do_(*c_, c, "PUT", "/api/v1/web/default-site", &site, &stored);
  return stored;
}

// The Export itself is the request body, so the fields sent are those of its own JSON mapping.
void PublishingAPI::AddExport(const ctx::Context& c, const Export& e) const { do_(*c_, c, "POST", "/api/v1/exports", &e); }

// An export is named by daemon and name together; the rest of the Export is not needed.
void PublishingAPI::RemoveExport(const ctx::Context& c, std::string_view daemon, std::string_view name) const {
  do_(*c_, c, "DELETE",
      query("/api/v1/exports", Values{{"daemon", std::string(daemon)}, {"name", std::string(name)}}));
}

}  // namespace apiclient
