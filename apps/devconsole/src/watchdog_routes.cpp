// Watchdogs: the list, create, change, pause, resume, delete and history,
// and the ping URLs the jobs call (no token: the URL is the credential).
#include <fmt/core.h>

#include <charconv>

#include "change_helpers.h"

namespace devconsole {

namespace {

using namespace change;

const std::vector<std::string> readWatchdogs = {"read", "watchdogs:manage"};
const std::vector<std::string> manageWatchdogs = {"watchdogs:manage"};

// The upper limit is 366 days, 31,622,400 seconds, and bounds the period and the grace separately.
constexpr int64_t minPeriod = 60, maxSeconds = 366 * 86400;

// The upper flag is what separates the two callers: names must be lowercase, groups may mix cases.
// Empty text fails, so validate tests for an empty group first.
bool charsetOK(std::string_view s, bool upper) {
  if (s.empty() || s.size() > 64) return false;
  return std::all_of(s.begin(), s.end(), [upper](char c) {
    return (c >= 'a' && c <= 'z') || (upper && c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

void validate(const Call& c, const Dog& d) {
  if (!charsetOK(d.Name, false)) {
    refuse(400, "invalid_request",
           "name must be 1-64 lowercase letters, digits, hyphens or underscores, not " + strs::quote(d.Name));
  }
  if (!d.Group.empty() && !charsetOK(d.Group, true)) {
    refuse(400, "invalid_request", "group must be 1-64 letters, digits, hyphens or underscores, not " + strs::quote(d.Group));
  }
  if (d.Period < minPeriod || d.Period > maxSeconds) {
    refuse(400, "invalid_request", fmt::format("period must be {}-{} seconds", minPeriod, maxSeconds));
  }
  if (d.Grace < 0 || d.Grace > maxSeconds) {
    refuse(400, "invalid_request", fmt::format("grace must be 0-{} seconds", maxSeconds));
  }
  for (const auto& other : c.account.Watchdogs.List) {
    // A patched copy carries the ID of its original, so the watchdog's own name does not count as
    // taken.
    if (other.Name == d.Name && other.ID != d.ID) {
      refuse(409, "conflict", fmt::format("a watchdog named {} already exists", strs::quote(d.Name)));
    }
  }
}

Dog& watchdog(Call& c) {
  std::string text = c.var("id");
  int64_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  // The text must be a number to its last character, so "12x" is not found rather than read as 12.
  // The pointer leads into List and holds only until a watchdog is added or erased.
  Dog* d = ec == std::errc() && end == text.data() + text.size() ? c.account.Watchdogs.find(id) : nullptr;
  if (!d) refuse(404, "not_found", "no watchdog with id " + text);
  return *d;
}

Reply view(Call& c, const Dog& d) { return c.json(c.account.Watchdogs.view(d, c.account.now())); }

Reply list(Call& c) {
  std::vector<apiclient::Watchdog> out;
  for (const auto& d : c.account.Watchdogs.List) out.push_back(c.account.Watchdogs.view(d, c.account.now()));
  return c.list(out);
}

Reply create(Call& c) {
  auto in = body<apiclient::WatchdogCreate>(c);
  // A throwaway that carries the requested fields through validate. The stored watchdog is built
  // by add, which gives it its ID, token and creation time.
  Dog probe;
  probe.Name = in.Name;
  probe.Group = in.Group;
  probe.Period = in.Period;
  probe.Grace = in.Grace;
  validate(c, probe);
  quota(c, "watchdogs");
  Dog& d = c.account.Watchdogs.add(in.Name, in.Group, in.Period, in.Grace, c.account.now());
  c.account.audit("watchdog.create", d.Name);
  return view(c, d);
}

Reply update(Call& c) {
  Dog& d = watchdog(c);
  auto in = body<apiclient::WatchdogPatch>(c);
  // Copies the token, ping times and outages along with the settings, so assigning it back keeps
  // them, and a refused patch changes nothing.
  Dog changed = d;
  if (in.Name) changed.Name = *in.Name;
  if (in.Group) changed.Group = *in.Group;
  if (in.Period) changed.Period = *in.Period;
  if (in.Grace) changed.Grace = *in.Grace;
  validate(c, changed);
  // The deadline is computed from the settings each time, so a new period applies to the wait
  // already running: with a last ping at 1000 and a grace of 300, going from 3600 to 60 moves it
  // from 4900 to 1360.
  d = std::move(changed);
  c.account.audit("watchdog.update", d.Name);
  return view(c, d);
}

Reply pause(Call& c) {
  Dog& d = watchdog(c);
  c.account.Watchdogs.pause(d, c.account.now());
  return view(c, d);
}

Reply resume(Call& c) {
  Dog& d = watchdog(c);
  c.account.Watchdogs.resume(d, c.account.now());
  return view(c, d);
}

Reply remove(Call& c) {
  Dog& d = watchdog(c);
  auto& list = c.account.Watchdogs.List;
  // Taken before the erase, after which d no longer refers to this watchdog.
  std::string name = d.Name;
  list.erase(list.begin() + (&d - list.data()));
  c.account.audit("watchdog.delete", name);
  return ok();
}

Reply history(Call& c) {
  Dog& d = watchdog(c);
  std::string range = c.param("range");
  if (range.empty()) range = "day";
  // Zero means no upper limit on the outages listed; history returns the newest first.
  int64_t before = 0;
  if (c.has("before")) {
    std::string b = c.param("before");
    auto [end, ec] = std::from_chars(b.data(), b.data() + b.size(), before);
    if (ec != std::errc() || end != b.data() + b.size() || before < 0) {
      refuse(400, "invalid_request", "before must be unix seconds");
    }
  }
  try {
    return c.json(c.account.Watchdogs.history(d, range, before, c.account.now()));
  } catch (const errs::Failure& f) {
    // An unknown range raises a Failure inside history, and this turns it into a 400 with the same
    // message.
    refuse(400, "invalid_request", f.error().message());
  }
}

// The job's side: any GET or POST counts; an unknown token is a plain 404,
// which curl -f turns into a failure the job's script can see.
Handler pinger(const char* kind) {
  // The lambda keeps only the pointer, so kind must outlive the route; the callers below pass
  // string literals.
  return [kind](Call& c) {
    Dog* d = c.account.Watchdogs.byToken(c.var("token"));
    if (!d) return Reply{404, "text/plain; charset=utf-8", "no such watchdog\n"};
    // A paused watchdog still answers OK: ping records the time but leaves its outages alone.
    c.account.Watchdogs.ping(*d, kind, c.account.now());
    return Reply{200, "text/plain; charset=utf-8", "OK\n"};
  };
}

}  // namespace

void addWatchdogRoutes(std::vector<Route>& out) {
  out.push_back({"GET", "/api/v1/watchdogs", readWatchdogs, list});
  out.push_back({"POST", "/api/v1/watchdogs", manageWatchdogs, create});
  out.push_back({"PATCH", "/api/v1/watchdogs/{id}", manageWatchdogs, update});
  out.push_back({"DELETE", "/api/v1/watchdogs/{id}", manageWatchdogs, remove});
  out.push_back({"POST", "/api/v1/watchdogs/{id}/pause", manageWatchdogs, pause});
  out.push_back({"POST", "/api/v1/watchdogs/{id}/resume", manageWatchdogs, resume});
  out.push_back({"GET", "/api/v1/watchdogs/{id}/history", readWatchdogs, history});
  // Each outcome is registered for both methods. The bare URL reports success, and the last path
  // segment selects start or fail.
  for (const char* method : {"GET", "POST"}) {
    out.push_back({method, "/w/{token}", {}, pinger("success"), Access::Capability});
    out.push_back({method, "/w/{token}/start", {}, pinger("start"), Access::Capability});
    out.push_back({method, "/w/{token}/fail", {}, pinger("fail"), Access::Capability});
  }
}

}  // namespace devconsole
