// The read endpoints of the account inventory.
#include "apiclient/call.h"
#include "apiclient/each.h"
#include "apiclient/client.h"
#include "apiclient/query.h"
#include "apiclient/inventory.h"
#include "strs/strs.h"

namespace apiclient {

namespace {
// Sets key only when value is non-empty: optional parameters are left out.
Values optional(std::initializer_list<std::pair<const char*, std::string_view>> kv) {
  Values v;
  for (const auto& [k, val] : kv) {
    // With window "" and target "web" the result holds target alone, so the query becomes
    // "?target=web" and not "?window=&target=web".
    if (!val.empty()) v.set(k, std::string(val));
  }
  return v;
}

// Size limit given to doRaw for the CA body: 1 << 20 is 1,048,576 bytes.
constexpr size_t kMaxCA = 1 << 20;
constexpr size_t healthMax = 256;
}  // namespace

std::string InventoryAPI::Health(const ctx::Context& c) const {
  // The endpoint answers with plain text rather than JSON, so the body is read raw and stripped of
  // surrounding whitespace, such as a final newline.
  return std::string(strs::trim(c_->doRaw(c, "GET", "/healthz", healthMax)));
}


// The return type of get is written as apiclient::Topology because inside the class the plain name
// finds this method, not the type. Info, Limits, Uptime, Usage and WebDefaultSite need the same.
Topology InventoryAPI::Topology(const ctx::Context& c) const { return get<apiclient::Topology>(*c_, c, "/api/v1/topology"); }

// Walks the topology reply as it streams in and calls fn once for each app with the name of its
// host, without building a Topology. The decoder steps through the nesting by hand: object,
// "daemons" array, host object, "apps" array. If a failure is raised midway, fn has already seen
// the apps before it.
void InventoryAPI::TopologyApps(const ctx::Context& c,
                          const std::function<void(const std::string& daemon, const App& app)>& fn) const {
  auto decode = [&fn](jsonio::Reader& r) {
    if (r.emptyInput()) errs::raise("EOF");
    // A reply that is just null counts as an empty topology: fn is not called and nothing is
    // raised.
    if (r.peek() == jsonio::Kind::Null) return r.readNull();
    if (r.peek() != jsonio::Kind::Object) jsonio::detail::gotMismatch(r, "object");
    r.beginObject();
    std::string key, name;
    App a;
    while (r.nextKey(key)) {
      // Keys match without regard to case. A null "daemons" is skipped like an unknown key, so it
      // means no hosts rather than a type mismatch.
      if (!strs::equalFold(key, "daemons") || r.peek() == jsonio::Kind::Null) {
        r.skipValue();
        continue;
      }
      if (r.peek() != jsonio::Kind::Array) jsonio::detail::gotMismatch(r, "array");
      r.beginArray();
      while (r.nextElement()) {
        // A null element must still be consumed before nextElement can move on; it yields no apps.
        if (r.peek() == jsonio::Kind::Null) {
          r.readNull();
          continue;
        }
        if (r.peek() != jsonio::Kind::Object) jsonio::detail::gotMismatch(r, "object");
        r.beginObject();
        // Starts false for every host, so that apps are not handed over under the name read for
        // the host before.
        bool named = false;
        // Apps that come before the host's name wait for it.
        std::vector<App> early;
        while (r.nextKey(key)) {
          if (strs::equalFold(key, "name")) {
            jsonio::readValue(r, name);
            named = true;
          } else if (strs::equalFold(key, "apps") && r.peek() != jsonio::Kind::Null) {
            if (r.peek() != jsonio::Kind::Array) jsonio::detail::gotMismatch(r, "array");
            r.beginArray();
            while (r.nextElement()) {
              // The same App object serves all elements, so it is reset before the next one is
              // decoded into it.
              jsonio::resetKeep(a);
              jsonio::readValue(r, a);
              if (named) {
                fn(name, a);
              } else {
                // A copy is needed here because the next element overwrites a.
                early.push_back(a);
              }
            }
          } else {
            r.skipValue();
          }
        }
        // Runs once the host object has ended, when its name has been read whichever key came
        // first. For {"apps":[x,y],"name":"h"} both apps wait in early, and fn then gets ("h",x)
        // and ("h",y). For {"name":"h","apps":[x,y]} early stays empty and both were passed on
        // while reading.
        for (const App& a : early) fn(name, a);
      }
    }
  };
  // Rows already handed over cannot be taken back: no second try once the
  // body began.
  c_->streamJSON(c, "GET", "/api/v1/topology", std::nullopt, decode, false);
}

namespace {
// Each element of the array under key, decoded into v in turn; failures
// name the key as a whole snapshot's decoding would.
template <class T>
void eachElement(jsonio::Reader& r, const char* key, T& v, const std::function<void(const T&)>& fn) {
  try {
    readEach(r, v, fn);
  } catch (const errs::Failure& e) {
    jsonio::detail::fieldError(e.error(), key);
  }
}
}  // namespace

// Streams hosts and routes out of one topology reply. Either callback may be empty; its array is
// then skipped without being decoded. The calls follow the order of the keys in the reply, so a
// caller must not count on seeing the hosts before the routes.
void InventoryAPI::TopologyEach(const ctx::Context& c, const std::function<void(const Daemon& d)>& daemon,
                                const std::function<void(const Route& r)>& route) const {
  auto decode = [&](jsonio::Reader& r) {
    if (r.emptyInput()) errs::raise("EOF");
    if (r.peek() == jsonio::Kind::Null) return r.readNull();
    if (r.peek() != jsonio::Kind::Object) jsonio::detail::gotMismatch(r, "object");
    r.beginObject();
    std::string key;
    // One Daemon and one Route are declared outside the loop and lent to eachElement, which
    // decodes the elements into them in turn.
    Daemon d;
    Route rt;
    while (r.nextKey(key)) {
      if (daemon && strs::equalFold(key, "daemons")) {
        eachElement(r, "daemons", d, daemon);
      } else if (route && strs::equalFold(key, "routes")) {
        eachElement(r, "routes", rt, route);
      } else {
        r.skipValue();
      }
    }
  };
  // As in TopologyApps, the final false rules out a second try, which would pass the same rows to
  // the callbacks again.
  c_->streamJSON(c, "GET", "/api/v1/topology", std::nullopt, decode, false);
}

Info InventoryAPI::Info(const ctx::Context& c) const { return get<apiclient::Info>(*c_, c, "/api/v1/info"); }

// Returns the body as received; unlike Health it is not trimmed.
std::string InventoryAPI::CA(const ctx::Context& c) const { return c_->doRaw(c, "GET", "/api/v1/ca", kMaxCA); }

// An empty user leaves the parameter out of the request altogether.
Limits InventoryAPI::Limits(const ctx::Context& c, std::string_view user) const {
  return get<apiclient::Limits>(*c_, c, query("/api/v1/limits", optional({{"user", user}})));
}

// The limit is sent in every case, zero and negative values included, since it does not go through
// optional. The reply is an object around the list, so it is decoded as an AuditLog and only its
// Entries are returned.
std::vector<AuditEntry> InventoryAPI::Audits(const ctx::Context& c, int64_t limit) const {
  return get<AuditLog>(*c_, c, query("/api/v0/audit", Values{{"limit", std::to_string(limit)}})).Entries;
}

std::vector<AppViewer> InventoryAPI::AppViewers(const ctx::Context& c, std::string_view target) const {
  return get<std::vector<AppViewer>>(*c_, c, query("/api/v1/app-viewers", optional({{"target", target}})));
}

std::vector<HealthCheck> InventoryAPI::HealthChecks(const ctx::Context& c, std::string_view daemon) const {
  return get<std::vector<HealthCheck>>(*c_, c, query("/api/v1/health-checks", optional({{"daemon", daemon}})));
}

// Window and target are independent: either, both or neither may be empty, and only the filled
// ones reach the query.
Uptime InventoryAPI::Uptime(const ctx::Context& c, std::string_view window, std::string_view target) const {
  return get<apiclient::Uptime>(*c_, c,
                                query("/api/v1/services/uptime", optional({{"window", window}, {"target", target}})));
}

// Makes the same request as InventoryAPI::Uptime but passes on the services one by one. Other
// fields of the reply are skipped, so a caller who needs them has to use Uptime.
void UptimeEach(const Client& cl, const ctx::Context& c, std::string_view window, std::string_view target,
                const std::function<void(const UptimeService&)>& fn) {
  auto decode = [&](jsonio::Reader& r) {
    if (r.emptyInput()) errs::raise("EOF");
    // A null reply ends the decoding here without a call to fn.
    if (r.peek() == jsonio::Kind::Null) return r.readNull();
    if (r.peek() != jsonio::Kind::Object) jsonio::detail::gotMismatch(r, "object");
    r.beginObject();
    std::string key;
    UptimeService s;
    while (r.nextKey(key)) {
      if (strs::equalFold(key, "services")) {
        eachElement(r, "services", s, fn);
      } else {
        r.skipValue();
      }
    }
  };
  // No second try here either, as services may already have gone to fn when a failure shows.
  cl.streamJSON(c, "GET", query("/api/v1/services/uptime", optional({{"window", window}, {"target", target}})),
                std::nullopt, decode, false);
}

std::vector<Export> InventoryAPI::Exports(const ctx::Context& c) const {
  return get<std::vector<Export>>(*c_, c, "/api/v1/exports");
}

std::vector<Gateway> InventoryAPI::Gateways(const ctx::Context& c) const {
  return get<std::vector<Gateway>>(*c_, c, "/api/v1/gateways");
}

// Streaming counterpart of Exports: same path, but elements go to fn and no vector is returned.
void ExportsEach(const Client& cl, const ctx::Context& c, const std::function<void(const Export&)>& fn) {
  getEach<Export>(cl, c, "/api/v1/exports", fn);
}

// Relates to Gateways as ExportsEach does to Exports.
void GatewaysEach(const Client& cl, const ctx::Context& c, const std::function<void(const Gateway&)>& fn) {
  getEach<Gateway>(cl, c, "/api/v1/gateways", fn);
}

std::vector<Grant> InventoryAPI::Grants(const ctx::Context& c) const { return get<std::vector<Grant>>(*c_, c, "/api/v0/grants"); }

std::vector<Report> InventoryAPI::Reports(const ctx::Context& c) const {
  return get<std::vector<Report>>(*c_, c, "/api/v0/reports");
}

std::vector<Takedown> InventoryAPI::Takedowns(const ctx::Context& c) const {
  return get<std::vector<Takedown>>(*c_, c, "/api/v0/takedowns");
}

// The element type is qualified because this method hides the type of the same name.
std::vector<Usage> InventoryAPI::Usage(const ctx::Context& c) const {
  return get<std::vector<apiclient::Usage>>(*c_, c, "/api/v0/usage");
}

std::vector<UserInfo> InventoryAPI::Users(const ctx::Context& c) const {
  return get<std::vector<UserInfo>>(*c_, c, "/api/v0/users");
}

WebDefaultSite InventoryAPI::WebDefaultSite(const ctx::Context& c) const {
  return get<apiclient::WebDefaultSite>(*c_, c, "/api/v1/web/default-site");
}

}  // namespace apiclient
