// Watchdogs and their history.
#include "apiclient/watchdogs.h"

#include <string>

#include "apiclient/call.h"
#include "apiclient/each.h"
#include "apiclient/client.h"
#include "apiclient/query.h"

namespace apiclient {

namespace {
// The tail follows the id unchanged, so it needs a leading slash: id 4 with "/history" gives
// "/api/v1/watchdogs/4/history". The default tail yields the path of the watchdog itself, used by
// update and delete.
std::string watchdogPath(int64_t id, const char* tail = "") {
  return "/api/v1/watchdogs/" + std::to_string(id) + tail;
}
}  // namespace

std::vector<Watchdog> WatchdogsAPI::Watchdogs(const ctx::Context& c) const {
  return get<std::vector<Watchdog>>(*c_, c, "/api/v1/watchdogs");
}

// Hands the watchdogs to fn instead of returning a vector, from the same endpoint that Watchdogs
// reads.
void WatchdogsEach(const Client& cl, const ctx::Context& c, const std::function<void(const Watchdog&)>& fn) {
  getEach<Watchdog>(cl, c, "/api/v1/watchdogs", fn);
}

Watchdog WatchdogsAPI::CreateWatchdog(const ctx::Context& c, const WatchdogCreate& req) const {
  Watchdog out;
  do_(*c_, c, "POST", "/api/v1/watchdogs", &req, &out);
  return out;
}

Watchdog WatchdogsAPI::UpdateWatchdog(const ctx::Context& c, int64_t id, const WatchdogPatch& patch) const {
  Watchdog out;
  do_(*c_, c, "PATCH", watchdogPath(id), &patch, &out);
  return out;
}

Watchdog WatchdogsAPI::PauseWatchdog(const ctx::Context& c, int64_t id) const {
  Watchdog out;
  // With nullptr for the body there is nothing to deduce its type from, hence the explicit NoBody.
  do_<NoBody, Watchdog>(*c_, c, "POST", watchdogPath(id, "/pause"), nullptr, &out);
  return out;
}

Watchdog WatchdogsAPI::ResumeWatchdog(const ctx::Context& c, int64_t id) const {
  Watchdog out;
  do_<NoBody, Watchdog>(*c_, c, "POST", watchdogPath(id, "/resume"), nullptr, &out);
  return out;
}

void WatchdogsAPI::DeleteWatchdog(const ctx::Context& c, int64_t id) const { do_(*c_, c, "DELETE", watchdogPath(id)); }

WatchdogHistory WatchdogsAPI::WatchdogHistory(const ctx::Context& c, int64_t id, std::string_view range,
                                              int64_t before) const {
  Values q;
  // An empty range or a before of zero or less is not sent at all, rather than sent as an empty or
  // zero value.
  if (!range.empty()) q.set("range", std::string(range));
  if (before > 0) q.set("before", std::to_string(before));
  // The namespace is required: within this method the unqualified name finds the method, not the
  // record type.
  return get<apiclient::WatchdogHistory>(*c_, c, query(watchdogPath(id, "/history"), q));
}

}  // namespace apiclient
