// Cell texts shared by the listings.
#pragma once

#include <optional>
#include <string>

namespace apiclient {
struct App;
struct ProxyPortStats;
}  // namespace apiclient

namespace cli {

// Where an app serves on its own host: its local path, or host:port with an
// IPv6 host in brackets.
std::string appLocal(const apiclient::App& a);
// The same into out, whose capacity is reused.
void appLocal(std::string& out, const apiclient::App& a);

// "flows D/R bytes D/R (direct/relay)", or "" without statistics.
std::string flowsAndBytes(const std::optional<apiclient::ProxyPortStats>& s);

}  // namespace cli
