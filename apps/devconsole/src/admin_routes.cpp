// Account administration reads: audit log, shares, abuse reports and
// takedowns, traffic, users and the fleet's update state.
#include <charconv>
#include <string>

#include "routes.h"

namespace devconsole {

namespace {

// The most entries one reply can hold; a larger request is lowered to this instead of being
// refused.
constexpr int64_t maxAuditLimit = 1000;

Reply audit(Call& c) {
  int64_t limit = 100;
  if (c.has("limit")) {
    std::string text = c.param("limit");
    // Parsing must use up the whole text, so "10x" is refused, as is an empty value or a number
    // that overflows int64_t. "0" parses but fails the lower bound. "5000" is accepted and then
    // cut to 1000 below.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), limit);
    if (ec != std::errc() || end != text.data() + text.size() || limit < 1) {
      refuse(400, "invalid_request", "limit must be a positive integer");
    }
  }
  limit = std::min(limit, maxAuditLimit);
  apiclient::AuditLog log;
  const auto& all = c.account.Audit;
  // Reads the stored log from its back, so the entries added last lead the reply, and stops as
  // soon as the limit is reached.
  for (auto it = all.rbegin(); it != all.rend() && static_cast<int64_t>(log.Entries.size()) < limit; ++it) {
    log.Entries.push_back(*it);
  }
  return c.json(log);
}

}  // namespace

void addAdminRoutes(std::vector<Route>& out) {
  out.push_back({"GET", "/api/v0/audit", readHostAdmin, audit});
  out.push_back({"GET", "/api/v0/grants", readServices, [](Call& c) { return c.list(c.account.Grants); }});
  out.push_back({"GET", "/api/v0/reports", adminOnly, [](Call& c) { return c.list(c.account.Reports); }});
  out.push_back({"GET", "/api/v0/takedowns", adminOnly, [](Call& c) { return c.list(c.account.Takedowns); }});
  out.push_back({"GET", "/api/v0/usage", {"read"}, [](Call& c) { return c.list(c.account.Usage); }});
  out.push_back({"GET", "/api/v0/users", adminOnly, [](Call& c) { return c.list(c.account.Users); }});
  out.push_back({"GET", "/api/v0/updates", readHostAdmin, [](Call& c) { return c.json(c.account.Updates); }});
}

}  // namespace devconsole
