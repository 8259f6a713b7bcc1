// The demo account's monitors and watchdogs, with histories made the way a
// Console makes them: by running the clock over scripted targets and pings.
#include "devconsole/account.h"

namespace devconsole {

namespace {

constexpr int64_t minute = 60, hour = 3600, day = 86400;

apiclient::UptimeMonitor spec(const char* name, const char* group, const char* kind, const char* origin,
                              const char* daemon, const char* target, int64_t interval) {
  apiclient::UptimeMonitor m;
  m.Name = name;
  m.Group = group;
  m.Kind = kind;
  m.Origin = origin;
  m.OriginDaemon = daemon;
  m.Target = target;
  m.Interval = interval;
  return m;
}

TargetBehaviour at(int64_t from, const char* result, int64_t code = 0) {
  TargetBehaviour b;
  b.From = from;
  b.Result = result;
  b.Code = code;
  return b;
}

}  // namespace

void seedDemoMonitors(Account& a, int64_t now) {
  UptimeMonitors& u = a.Uptime;
  // A day and a bit of history: the day window full, and no more checks
  // to run than it takes.
  int64_t born = now - day - 2 * hour;
  auto& site = u.add(a, spec("site", "prod", "http", "edge", "", "https://www.example.com/", 60), born);
  site.Spec.Codes = "200-299";
  u.script(site.Spec.Target, at(born, "up"));
  u.script(site.Spec.Target, at(now - 20 * hour, "down"));  // a blip of two checks
  u.script(site.Spec.Target, at(now - 20 * hour + 2 * minute, "up"));
  u.script(site.Spec.Target, at(now - 3 * hour, "down", 503));  // confirmed
  u.script(site.Spec.Target, at(now - 3 * hour + 20 * minute, "up"));

  auto& api = u.add(a, spec("api-health", "prod", "http", "edge", "", "https://api.example.com/health", 60), born);
  api.Spec.Codes = "200";
  api.Spec.Headers = {{"Content-Type", "contains", "json"}};
  TargetBehaviour json = at(born, "up");
  json.Headers = {{"Content-Type", "application/json"}};
  u.script(api.Spec.Target, json);
  TargetBehaviour failing = at(now - 25 * minute, "down", 503);
  failing.Headers = {{"Content-Type", "text/html"}};
  u.script(api.Spec.Target, failing);

  u.add(a, spec("postgres", "prod", "tcp", "daemon", "db1", "db.internal:5432", 300), born);
  u.add(a, spec("jupyter", "", "http", "daemon", "laptop", "http://127.0.0.1:8888/", 300), born);
  u.add(a, spec("grafana", "", "http", "edge", "", "http://192.168.1.20:3000/", 300), born);
  auto& legacy = u.add(a, spec("legacy-ssh", "", "tcp", "edge", "", "legacy.example.com:22", 300), born);

  u.advance(a, now - 20 * hour);
  u.pause(legacy, now - 20 * hour);
  u.advance(a, now);
}

void seedDemoWatchdogs(Watchdogs& w, int64_t now) {
  int64_t born = now - 10 * day;
  // Runs every night at the same time; one run failed three nights ago.
  Dog& backup = w.add("nightly-backup", "backups", day, hour, born);
  for (int64_t t = born + day; t < now; t += day) {
    w.ping(backup, "start", t);
    w.ping(backup, t / day == (now - 3 * day) / day ? "fail" : "success", t + 20 * minute);
  }
  // Pinged every hour until five hours ago: the deadline passed in silence.
  Dog& sync = w.add("hourly-sync", "", hour, 5 * minute, born);
  for (int64_t t = born + hour; t < now - 5 * hour; t += hour) w.ping(sync, "success", t);
  // Its last run started and never finished.
  Dog& mailer = w.add("report-mailer", "", day, 10 * minute, born);
  for (int64_t t = born + day; t < now - 2 * day; t += day) w.ping(mailer, "success", t);
  w.ping(mailer, "start", now - 2 * day + 5 * minute);  // before the success deadline
  w.add("log-rotate", "", day, minute, now - hour);
  Dog& renew = w.add("cert-renew", "", 7 * day, hour, born);
  w.ping(renew, "success", born + hour);
  w.pause(renew, born + 2 * day);
  w.advance(now);
}

}  // namespace devconsole
