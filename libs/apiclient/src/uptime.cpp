// Uptime monitors and their outage log.
#include "apiclient/uptime.h"

#include <string>

#include "apiclient/call.h"
#include "apiclient/each.h"
#include "apiclient/client.h"
#include "apiclient/query.h"

namespace apiclient {

namespace {
// The tail is appended as it stands and must bring its own slash: id 7 with "/pause" gives
// "/api/v1/uptime/monitors/7/pause". Without a tail it is the monitor's own path, which update and
// delete use.
std::string monitorPath(int64_t id, const char* tail = "") {
  return "/api/v1/uptime/monitors/" + std::to_string(id) + tail;
}
}  // namespace

// Counts only the outages held in this page, not the monitor's whole log. A confirmed outage adds
// to both counters, so three outages with one confirmed add 3 and 1.
UptimePageCount pageCount(const UptimeOutages& page) {
  UptimePageCount n;
  for (const auto& o : page.Outages) {
    ++n.Incidents;
    if (o.Confirmed) ++n.Confirmed;
  }
  return n;
}

// The page may hold fewer outages than the summary counts, but not more. Against a page of 3
// outages, 1 confirmed, a summary of 5 and 2 passes; a Total of 2 fails, and so does a Confirmed
// above Total.
bool summaryCoversPage(const UptimeOutages& page) {
  UptimePageCount n = pageCount(page);
  const UptimeOutageSummary& s = page.Summary;
  return s.Total >= n.Incidents && s.Confirmed >= n.Confirmed && s.Confirmed <= s.Total;
}

std::vector<UptimeMonitor> UptimeAPI::UptimeMonitors(const ctx::Context& c) const {
  return get<std::vector<UptimeMonitor>>(*c_, c, "/api/v1/uptime/monitors");
}

void UptimeMonitorsEach(const Client& cl, const ctx::Context& c, const std::function<void(const UptimeMonitor&)>& fn) {
  getEach<UptimeMonitor>(cl, c, "/api/v1/uptime/monitors", fn);
}

UptimeMonitor UptimeAPI::CreateUptimeMonitor(const ctx::Context& c, const UptimeMonitorInput& in) const {
  UptimeMonitor out;
  do_(*c_, c, "POST", "/api/v1/uptime/monitors", &in, &out);
  return out;
}

UptimeMonitor UptimeAPI::UpdateUptimeMonitor(const ctx::Context& c, int64_t id, const UptimeMonitorInput& in) const {
  UptimeMonitor out;
  do_(*c_, c, "PATCH", monitorPath(id), &in, &out);
  return out;
}

UptimeMonitor UptimeAPI::PauseUptimeMonitor(const ctx::Context& c, int64_t id) const {
  UptimeMonitor out;
  // The template arguments are spelled out because a null body gives the compiler no type to
  // deduce.
  do_<NoBody, UptimeMonitor>(*c_, c, "POST", monitorPath(id, "/pause"), nullptr, &out);
  return out;
}

UptimeMonitor UptimeAPI::ResumeUptimeMonitor(const ctx::Context& c, int64_t id) const {
  UptimeMonitor out;
  do_<NoBody, UptimeMonitor>(*c_, c, "POST", monitorPath(id, "/resume"), nullptr, &out);
  return out;
}

void UptimeAPI::DeleteUptimeMonitor(const ctx::Context& c, int64_t id) const { do_(*c_, c, "DELETE", monitorPath(id)); }

UptimeOutages UptimeAPI::UptimeOutages(const ctx::Context& c, int64_t id, int64_t before, int64_t limit) const {
  Values q;
  // Zero or a negative number leaves the parameter out of the query altogether; the same goes for
  // limit.
  if (before > 0) q.set("before", std::to_string(before));
  if (limit > 0) q.set("limit", std::to_string(limit));
  // Inside this method the bare name means the method itself, so the result type needs its
  // namespace.
  return get<apiclient::UptimeOutages>(*c_, c, query(monitorPath(id, "/outages"), q));
}

}  // namespace apiclient
