// The account inventory: the records of the smaller reads around the
// topology snapshot, and every read endpoint of the account.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apiclient/topology.h"

namespace ctx {
// Only references to this class appear below, so the header needs no definition of it.
class Context;
}

namespace apiclient {

// InventoryAPI keeps a pointer to the client and its constructor takes only the address, so an
// incomplete type is enough here; code that calls into the client needs the full definition.
class Client;

// GET /api/v1/info.
struct Info {
  std::string Version;
  // Held as text because the value may arrive as a JSON string or a JSON number: 7000 and "7000"
  // both decode to the same text, and it is written back as a string.
  NumericText ControlPort;
  std::string Domain, CAFingerprint, DaemonImage, UpdateTarget, PushHost, EdgeCNAME;
  std::vector<std::string> EdgeIPs;
  // Each entry ties a JSON name to a member, so renaming the C++ member leaves the wire format
  // alone as long as the quoted name stays. The return type is deduced, so the body has to remain
  // in the header where users of the record can see it.
  static auto jsonFields() {
    using F = jsonio::Fields<Info>;
    // std::make_tuple and the jsonio types reach this header through topology.h; dropping that
    // include breaks every record here.
    return std::make_tuple(F::req("version", &Info::Version, "the Console's version"),
                           F::req("control_port", &Info::ControlPort, "the Console's control port for tunnels"),
                           F::req("domain", &Info::Domain, "the platform's shared domain"),
                           F::req("ca_fingerprint", &Info::CAFingerprint, "fingerprint of the Console's certificate authority"),
                           F::req("daemon_image", &Info::DaemonImage, "the agent's container image"),
                           F::req("update_target", &Info::UpdateTarget, "the fleet's update target"),
                           F::req("push_host", &Info::PushHost, "the Console's push host"),
                           F::req("edge_cname", &Info::EdgeCNAME, "the name custom domains point to at the edge"),
                           F::req("edge_ips", &Info::EdgeIPs, "the edge's addresses"));
  }
};

// GET /api/v1/limits.
struct Limits {
  std::string Username;
  // A limit stays raw JSON while the amounts in Used are decoded to integers, so its value has to
  // be interpreted before the two can be compared.
  std::map<std::string, jsonio::Raw> Quotas;
  // Nothing here makes the two maps hold the same names. Look a quota up with find, since at
  // throws on a missing name and operator[] would insert a zero.
  std::map<std::string, int64_t> Used;
  static auto jsonFields() {
    using F = jsonio::Fields<Limits>;
    return std::make_tuple(F::req("username", &Limits::Username, "the account the credential acts as"),
                           F::req("quotas", &Limits::Quotas, "quota name to its limit"),
                           F::req("used", &Limits::Used, "quota name to the amount in use"));
  }
};

struct UserInfo {
  std::string Username, Role;
  int64_t CreatedAt = 0;
  bool HasPassword = false;
  std::string Email;
  static auto jsonFields() {
    using F = jsonio::Fields<UserInfo>;
    return std::make_tuple(F::req("username", &UserInfo::Username, "user name"), F::req("role", &UserInfo::Role, "role"),
                           F::req("created_at", &UserInfo::CreatedAt, "creation time, Unix seconds"),
                           F::req("has_password", &UserInfo::HasPassword, "the account can sign in with a password"),
                           F::req("email", &UserInfo::Email, "e-mail address"));
  }
};

struct Usage {
  std::string Target;
  // The explicit zeros matter: a default-constructed record would otherwise hold indeterminate
  // numbers. 64 bits are needed because a byte total outgrows an unsigned 32-bit counter at 4 GiB.
  int64_t BytesIn = 0, BytesOut = 0;
  static auto jsonFields() {
    using F = jsonio::Fields<Usage>;
    return std::make_tuple(F::req("target", &Usage::Target, "the app, username/daemon/app"),
                           F::req("bytes_in", &Usage::BytesIn, "bytes received"),
                           F::req("bytes_out", &Usage::BytesOut, "bytes sent"));
  }
};

struct AuditEntry {
  int64_t ID = 0;
  std::string Action, Detail;
  int64_t CreatedAt = 0;
  static auto jsonFields() {
    using F = jsonio::Fields<AuditEntry>;
    return std::make_tuple(F::req("id", &AuditEntry::ID, "entry number"), F::req("action", &AuditEntry::Action, "what was done"),
                           F::req("detail", &AuditEntry::Detail, "what it was done to"),
                           F::req("created_at", &AuditEntry::CreatedAt, "when, Unix seconds"));
  }
};

// The body of GET /api/v0/audit: the entries, newest first.
struct AuditLog {
  // The list arrives inside an object, so this wrapper is what matches the body, while
  // InventoryAPI::Audits gives its callers the bare vector.
  std::vector<AuditEntry> Entries;
  static auto jsonFields() {
    using F = jsonio::Fields<AuditLog>;
    return std::make_tuple(F::req("entries", &AuditLog::Entries, "audit entries, newest first"));
  }
};

struct Report {
  int64_t ID = 0;
  std::string Host, Detail;
  int64_t CreatedAt = 0;
  static auto jsonFields() {
    using F = jsonio::Fields<Report>;
    return std::make_tuple(F::req("id", &Report::ID, "report number"),
                           F::req("host", &Report::Host, "the reported public hostname"),
                           F::req("detail", &Report::Detail, "what the reporter wrote"),
                           F::req("created_at", &Report::CreatedAt, "when, Unix seconds"));
  }
};

// Unlike a Report it has no number: PublishingAPI::RemoveTakedown names it by its host alone.
struct Takedown {
  std::string Host, Reason;
  int64_t CreatedAt = 0;
  static auto jsonFields() {
    using F = jsonio::Fields<Takedown>;
    return std::make_tuple(F::req("host", &Takedown::Host, "the public hostname taken down"),
                           F::req("reason", &Takedown::Reason, "why"),
                           F::req("created_at", &Takedown::CreatedAt, "when, Unix seconds"));
  }
};

// Neither member identifies a share alone, since an app may be shared with several users and a
// user may hold several shares; RevokeGrant therefore takes both.
struct Grant {
  std::string Target, Grantee;
  static auto jsonFields() {
    using F = jsonio::Fields<Grant>;
    return std::make_tuple(F::req("target", &Grant::Target, "the shared app, username/daemon/app"),
                           F::req("grantee", &Grant::Grantee, "the user it is shared with"));
  }
};

// Has the same pair shape as Grant but is a separate list with its own add and remove calls, so
// revoking a grant through RevokeGrant is not the call that removes a viewer.
struct AppViewer {
  std::string Target, Viewer;
  static auto jsonFields() {
    using F = jsonio::Fields<AppViewer>;
    return std::make_tuple(F::req("target", &AppViewer::Target, "the app, username/daemon/app"),
                           F::req("viewer", &AppViewer::Viewer, "a user allowed to open an app published with sign-in"));
  }
};

// The Console's probe override for one app.
struct HealthCheck {
  // Host and app are separate members here, where Usage, Grant and AppViewer carry one joined
  // target. To match them, join the two with a slash: daemon "ann/web" and app "blog" correspond
  // to target "ann/web/blog".
  std::string Daemon, App, Path, Codes;
  bool Disable = false;
  static auto jsonFields() {
    using F = jsonio::Fields<HealthCheck>;
    return std::make_tuple(F::req("daemon", &HealthCheck::Daemon, "the host, username/daemon"),
                           F::req("app", &HealthCheck::App, "the app name"),
                           F::req("path", &HealthCheck::Path, "HTTP path probed"),
                           F::req("codes", &HealthCheck::Codes, "accepted status codes"),
                           F::req("disable", &HealthCheck::Disable, "probing turned off"));
  }
};

struct UptimeBucket {
  // The four outcome counts are written even when 0, but a latency of 0 is left out, so a reader
  // cannot tell a bucket without a latency from one measured at 0 ms.
  int64_t Up = 0, Down = 0, Unknown = 0, Offline = 0, LatencyMS = 0;
  static auto jsonFields() {
    using F = jsonio::Fields<UptimeBucket>;
    return std::make_tuple(F::req("up", &UptimeBucket::Up, "probes that found the service up"),
                           F::req("down", &UptimeBucket::Down, "probes that found it down"),
                           F::req("unknown", &UptimeBucket::Unknown, "probes without a verdict"),
                           F::req("offline", &UptimeBucket::Offline, "probes skipped because the host was offline"),
                           F::omit("latency_ms", &UptimeBucket::LatencyMS, "typical probe latency, milliseconds"));
  }
};

struct UptimeService {
  std::string Target;
  // The optional keeps "no data" apart from 0 percent: with a plain double, an app that was down
  // for the whole window and one without any data would look the same.
  std::optional<double> UptimePct;
  std::vector<UptimeBucket> Samples;
  static auto jsonFields() {
    using F = jsonio::Fields<UptimeService>;
    return std::make_tuple(F::req("target", &UptimeService::Target, "the app, username/daemon/app"),
                           F::omit("uptime_pct", &UptimeService::UptimePct, "percentage up over the window; absent without data"),
                           F::req("samples", &UptimeService::Samples, "sampling buckets, oldest first"));
  }
};

// GET /api/v1/services/uptime.
struct Uptime {
  std::string Window;
  // Samples carry no time of their own, so it is derived from these: with n buckets, bucket i
  // starts at End - (n - i) * BucketSeconds. For End 7200 and 60 buckets of 120 seconds, bucket 0
  // starts at 0 and bucket 59 at 7080.
  int64_t Buckets = 0, BucketSeconds = 0, End = 0;
  std::vector<UptimeService> Services;
  static auto jsonFields() {
    using F = jsonio::Fields<Uptime>;
    return std::make_tuple(F::req("window", &Uptime::Window, "the window: hour, day or week"),
                           F::req("buckets", &Uptime::Buckets, "count of sampling buckets"),
                           F::req("bucket_seconds", &Uptime::BucketSeconds, "length of one bucket, seconds"),
                           F::req("end", &Uptime::End, "end of the last bucket, Unix seconds"),
                           F::req("services", &Uptime::Services, "one entry per probed app"));
  }
};

// What web servers answer for hostnames they do not serve.
struct WebDefaultSite {
  // URL belongs to the redirect mode and HTML to the custom one. Both are left out when empty, so
  // a record for another mode carries the mode alone. The same record is the argument of
  // PublishingAPI::SetWebDefaultSite.
  std::string Mode, URL, HTML;
  static auto jsonFields() {
    using F = jsonio::Fields<WebDefaultSite>;
    return std::make_tuple(F::req("mode", &WebDefaultSite::Mode, "refuse, page, 404, redirect or custom"),
                           F::omit("url", &WebDefaultSite::URL, "the redirect destination"),
                           F::omit("html", &WebDefaultSite::HTML, "the custom page"));
  }
};

// The read endpoints. A list the Console answers with null comes back
// empty.
class InventoryAPI {
public:
  // Stores only the address and takes no ownership: the client must outlive this object and its
  // copies, which share the pointer. A temporary client would compile here and leave the pointer
  // dangling.
  explicit InventoryAPI(const Client& c) : c_(&c) {}

  // GET /healthz: the Console's short status text, trimmed.
  std::string Health(const ctx::Context& c) const;
  // The return type is qualified because the method has the type's own name and hides it inside
  // the class. Info, Limits, Uptime, Usage and WebDefaultSite below need the qualifier for the
  // same reason.
  apiclient::Topology Topology(const ctx::Context& c) const;
  // The same snapshot, handing every app with its host's name to fn as it
  // is decoded, so a large account never sits in memory as records.
  void TopologyApps(const ctx::Context& c, const std::function<void(const std::string& daemon, const App& app)>& fn) const;
  // The same snapshot streamed host by host, then route by route: each is
  // decoded into one reused record and handed over before the next is
  // read, so no listing holds the account. A list without a callback is
  // checked and skipped; the snapshot's other fields are skipped.
  void TopologyEach(const ctx::Context& c, const std::function<void(const Daemon& d)>& daemon,
                    const std::function<void(const Route& r)>& route = {}) const;
  apiclient::Info Info(const ctx::Context& c) const;
  // The PEM text of the Console's certificate authority.
  std::string CA(const ctx::Context& c) const;
  // The answer's Username says whose figures these are, which is worth reading when user is left
  // empty.
  apiclient::Limits Limits(const ctx::Context& c, std::string_view user = "") const;
  // The limit has no default, so each caller has to choose how many entries to ask for.
  std::vector<AuditEntry> Audits(const ctx::Context& c, int64_t limit) const;
  // Before acting on one app, pass the rows through keepExact with &AppViewer::Target, because an
  // answer may hold rows the filter did not ask for. Do so only when a target was given: an empty
  // wanted value would drop every row that has a target.
  std::vector<AppViewer> AppViewers(const ctx::Context& c, std::string_view target = "") const;
  // One host can have several rows, one per app, so finding a single override means matching App
  // as well as Daemon.
  std::vector<HealthCheck> HealthChecks(const ctx::Context& c, std::string_view daemon = "") const;
  // Both filters are string views, so swapping them still compiles. To narrow by app without
  // choosing a window, pass the first one empty: Uptime(c, "", "ann/web/blog").
  apiclient::Uptime Uptime(const ctx::Context& c, std::string_view window = "", std::string_view target = "") const;
  std::vector<Export> Exports(const ctx::Context& c) const;
  std::vector<Gateway> Gateways(const ctx::Context& c) const;
  std::vector<Grant> Grants(const ctx::Context& c) const;
  std::vector<Report> Reports(const ctx::Context& c) const;
  std::vector<Takedown> Takedowns(const ctx::Context& c) const;
  std::vector<apiclient::Usage> Usage(const ctx::Context& c) const;
  std::vector<UserInfo> Users(const ctx::Context& c) const;
  apiclient::WebDefaultSite WebDefaultSite(const ctx::Context& c) const;

private:
  // A pointer rather than a reference keeps the class assignable; it is not owned and is never
  // deleted here.
  const Client* c_;
};

}  // namespace apiclient
