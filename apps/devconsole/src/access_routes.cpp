// Administration changes: viewers, shares, takedowns, users, join tokens,
// host removal and the fleet's update settings.
#include <fmt/core.h>

#include <random>

#include "change_helpers.h"
#include "names/email.h"

namespace devconsole {

namespace {

using namespace change;

struct ViewerBody {
  std::string Target, Viewer;
  static auto jsonFields() {
    using F = jsonio::Fields<ViewerBody>;
    return std::make_tuple(F::req("target", &ViewerBody::Target), F::req("viewer", &ViewerBody::Viewer));
  }
};

struct GrantBody {
  std::string Grantee, Target;
  static auto jsonFields() {
    using F = jsonio::Fields<GrantBody>;
    return std::make_tuple(F::req("grantee", &GrantBody::Grantee), F::req("target", &GrantBody::Target));
  }
};

struct TakedownBody {
  std::string Host, Reason;
  static auto jsonFields() {
    using F = jsonio::Fields<TakedownBody>;
    return std::make_tuple(F::req("host", &TakedownBody::Host), F::req("reason", &TakedownBody::Reason));
  }
};

// Serves both createUser and setUserEmail. In the first Username is the name to create, in the
// second it picks the existing user whose address becomes Email.
struct UserBody {
  std::string Email, Username;
  static auto jsonFields() {
    using F = jsonio::Fields<UserBody>;
    return std::make_tuple(F::req("email", &UserBody::Email), F::req("username", &UserBody::Username));
  }
};

// All checks come before the push_back, so a refused request leaves the account as it was. Here
// and in the other handlers refuse must not return: the code after it relies on the check having
// passed.
Reply addViewer(Call& c) {
  auto b = body<ViewerBody>(c);
  names::Target t = target(c, b.Target);
  user(c, b.Viewer);
  if (b.Viewer == t.Username) refuse(400, "invalid_request", b.Viewer + " owns " + b.Target + " and always has access");
  for (const auto& v : c.account.Viewers) {
    if (v.Target == b.Target && v.Viewer == b.Viewer) refuse(409, "conflict", b.Viewer + " may already open " + b.Target);
  }
  // Checked after the duplicate test, so repeating an existing entry is answered with a conflict
  // even when the quota is used up.
  quota(c, "viewers");
  c.account.Viewers.push_back({b.Target, b.Viewer});
  c.account.audit("viewer.add", b.Target + " -> " + b.Viewer);
  return ok();
}

// Unlike the add handlers, which parse a JSON body, removal takes its names from the request's
// parameters. The pair must match exactly; a missing pair is a 404, and that refusal is what keeps
// erase from being given the end iterator.
Reply removeViewer(Call& c) {
  std::string t = c.param("target"), viewer = c.param("viewer");
  auto& vs = c.account.Viewers;
  auto it = std::find_if(vs.begin(), vs.end(), [&](const auto& v) { return v.Target == t && v.Viewer == viewer; });
  if (it == vs.end()) refuse(404, "not_found", fmt::format("{} is not a viewer of {}", viewer, t));
  vs.erase(it);
  c.account.audit("viewer.remove", t + " -> " + viewer);
  return ok();
}

// Follows the same order of checks as addViewer, but on the Grants list and its own quota. Sharing
// with the target's owner is refused, so an owner does not appear as a grantee through this route.
Reply addGrant(Call& c) {
  auto b = body<GrantBody>(c);
  names::Target t = target(c, b.Target);
  user(c, b.Grantee);
  if (b.Grantee == t.Username) refuse(400, "invalid_request", b.Grantee + " owns " + b.Target);
  for (const auto& g : c.account.Grants) {
    if (g.Target == b.Target && g.Grantee == b.Grantee) refuse(409, "conflict", b.Target + " is already shared with " + b.Grantee);
  }
  quota(c, "grants");
  c.account.Grants.push_back({b.Target, b.Grantee});
  c.account.audit("grant.add", b.Target + " -> " + b.Grantee);
  return ok();
}

// Removes one exact target and grantee pair; other shares of the same target stay.
Reply revokeGrant(Call& c) {
  std::string t = c.param("target"), grantee = c.param("grantee");
  auto& gs = c.account.Grants;
  auto it = std::find_if(gs.begin(), gs.end(), [&](const auto& g) { return g.Target == t && g.Grantee == grantee; });
  if (it == gs.end()) refuse(404, "not_found", fmt::format("{} is not shared with {}", t, grantee));
  gs.erase(it);
  c.account.audit("grant.remove", t + " -> " + grantee);
  return ok();
}

Reply addTakedown(Call& c) {
  auto b = body<TakedownBody>(c);
  // Catches the usual mistakes of pasting a URL or a host with a port: a slash, a space or a colon
  // is refused, as is an empty name. Nothing else about the name is checked.
  if (b.Host.empty() || b.Host.find_first_of("/ :") != std::string::npos) {
    refuse(400, "invalid_request", "host must be a public hostname, not " + strs::quote(b.Host));
  }
  for (const auto& t : c.account.Takedowns) {
    if (t.Host == b.Host) refuse(409, "conflict", b.Host + " is already taken down");
  }
  // The app itself is not touched. Account::topology compares this host with each app's public
  // hostname and leaves out the matching route, so removing the takedown brings the route back.
  c.account.Takedowns.push_back({b.Host, b.Reason, c.account.now()});
  c.account.audit("takedown.add", b.Host);
  return ok();
}

Reply removeTakedown(Call& c) {
  std::string h = c.param("host");
  auto& ts = c.account.Takedowns;
  auto it = std::find_if(ts.begin(), ts.end(), [&](const auto& t) { return t.Host == h; });
  if (it == ts.end()) refuse(404, "not_found", h + " is not taken down");
  ts.erase(it);
  c.account.audit("takedown.remove", h);
  return ok();
}

// Appends 32 hex digits, two 64-bit draws padded with zeros to 16 digits each, so tokens with the
// same prefix have the same length. The generator is thread_local, seeded once per thread, so
// concurrent requests share no state and need no lock.
std::string randomToken(std::string_view prefix) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{}{:016x}{:016x}", prefix, rng(), rng());
}

// Picks a host name and returns it with a token. An empty Username means the account's own user.
// No host is added here; the request leaves only an audit entry, and the caller must use the name
// in the reply, which can differ from the one asked for.
Reply newToken(Call& c) {
  auto req = body<apiclient::TokenRequest>(c);
  std::string owner = req.Username.empty() ? c.account.Username : req.Username;
  user(c, owner);
  try {
    names::ValidateHostName(req.Daemon);
  } catch (const errs::Failure& f) {
    refuse(400, "invalid_request", f.error().message());
  }
  if (!req.Kind.empty() && req.Kind != "client") {
    refuse(400, "invalid_request", "kind must be client or empty, not " + strs::quote(req.Kind));
  }
  if (req.TTLSeconds < 0) refuse(400, "invalid_request", "ttl_seconds must not be negative");
  // A name already taken by a host gets the first free numbered variant,
  // so joining never replaces an existing host.
  std::string name = req.Daemon;
  // With alice/web and alice/web-2 present, a request for web tries web, then web-2, and settles
  // on web-3. The suffix is always put on the requested name, so variants do not pile up as
  // web-2-3.
  for (int n = 2; c.account.findHost(owner + "/" + name); ++n) name = fmt::format("{}-{}", req.Daemon, n);
  c.account.audit("token.create", owner + "/" + name);
  // The prefix tells the two kinds apart: hvc_ for a client token, hvj_ when the kind is empty.
  return c.json(apiclient::TokenResult{randomToken(req.Kind == "client" ? "hvc_" : "hvj_"), name});
}

// Turns the validator's Failure into a 400 reply with the same message. There is no return after
// the catch because refuse leaves by throwing.
std::string normalizedEmail(const std::string& e) {
  try {
    return names::NormalizeEmail(e);
  } catch (const errs::Failure& f) {
    refuse(400, "invalid_request", f.error().message());
  }
}

Reply createUser(Call& c) {
  auto b = body<UserBody>(c);
  if (!names::isUsername(b.Username)) {
    refuse(400, "invalid_request", "invalid username " + strs::quote(b.Username) + ": want [a-z0-9]{2,32}");
  }
  // Done before the lookup, so a malformed address gives a 400 even if the username is taken, and
  // the stored address is the normalized one.
  std::string email = normalizedEmail(b.Email);
  if (knownUser(c.account, b.Username)) refuse(409, "conflict", "user " + b.Username + " already exists");
  c.account.Users.push_back({b.Username, "user", c.account.now(), false, email});
  c.account.audit("user.create", b.Username);
  return ok();
}

// An unknown user is refused before the loop, and the address is normalized before anything is
// written, so a bad one leaves the old value in place.
Reply setUserEmail(Call& c) {
  auto b = body<UserBody>(c);
  user(c, b.Username);
  std::string email = normalizedEmail(b.Email);
  for (auto& u : c.account.Users) {
    if (u.Username == b.Username) u.Email = email;
  }
  c.account.audit("user.email", b.Username);
  return ok();
}

// Drops what names a removed user or host from the access lists.
template <class T, class Pred>
void eraseIf(std::vector<T>& v, Pred p) {
  // remove_if moves the kept elements to the front in their old order and erase cuts off the rest.
  // Pointers, references and iterators into the vector from before the call must not be used
  // afterwards.
  v.erase(std::remove_if(v.begin(), v.end(), p), v.end());
}

// Drops the user's record and the viewer and grant entries that gave this user access to
// something. The account's own user is refused, since handlers such as newToken fall back to that
// name.
Reply deleteUser(Call& c) {
  std::string name = c.param("username");
  user(c, name);
  if (name == c.account.Username) refuse(400, "invalid_request", "an account cannot delete itself");
  eraseIf(c.account.Users, [&](const auto& u) { return u.Username == name; });
  eraseIf(c.account.Viewers, [&](const auto& v) { return v.Viewer == name; });
  eraseIf(c.account.Grants, [&](const auto& g) { return g.Grantee == name; });
  c.account.audit("user.delete", name);
  return ok();
}

Reply removeDaemon(Call& c) {
  std::string name = c.param("daemon");
  // Called only for its check that the host exists. The Host it returns is not kept because the
  // erase below would invalidate it.
  host(c, name);
  Account& a = c.account;
  // The trailing slash keeps the prefix test to this host's own apps: removing alice/web must
  // match alice/web/blog but not alice/web2/blog.
  std::string apps = name + "/";
  auto underHost = [&](const std::string& target) { return strs::hasPrefix(target, apps); };
  eraseIf(a.Hosts, [&](const Host& h) { return h.Name == name; });
  eraseIf(a.Exports, [&](const ManagedExport& m) { return m.Spec.Daemon == name; });
  // Proxy ports and publications on the host, and those that reach its apps.
  eraseIf(a.ProxyPorts, [&](const AssignedProxyPort& p) { return p.Daemon == name || underHost(p.Target); });
  // A gateway on another host goes too when its target is an app of the removed host, since that
  // target no longer exists.
  eraseIf(a.Gateways, [&](const ManagedGateway& g) { return g.Spec.Daemon == name || underHost(g.Spec.Target); });
  eraseIf(a.Viewers, [&](const auto& v) { return underHost(v.Target); });
  eraseIf(a.Grants, [&](const auto& g) { return underHost(g.Target); });
  eraseIf(a.HealthChecks, [&](const auto& h) { return h.Daemon == name; });
  eraseIf(a.Probes, [&](const ProbeHistory& p) { return underHost(p.Target); });
  a.Folders.dropHost(name);
  a.audit("daemon.remove", name);
  return ok();
}

bool hosted(const Account& a, const std::string& v) {
  return std::find(a.Updates.Hosted.begin(), a.Updates.Hosted.end(), v) != a.Updates.Hosted.end();
}

// Where a host is headed: its pin, else the fleet target while it takes
// part in rollouts.
void retarget(const Account& a, Host& h) {
  // A pin wins even when AutoUpdate is off. Without a pin, a host with AutoUpdate on gets the
  // fleet target, and one with it off gets an empty target. Call this after changing any of these
  // inputs, because UpdateTarget is a stored result.
  h.UpdateTarget = !h.UpdatePin.empty() ? h.UpdatePin : (h.AutoUpdate ? a.Updates.UpdateTarget : "");
}

// Both fields are optional: an absent one is left alone, and a request with neither is refused. A
// present but empty version is a real change that clears the fleet target. The version is checked
// before any write, so a refusal changes nothing.
Reply setUpdateTarget(Call& c) {
  auto req = body<apiclient::UpdateTargetRequest>(c);
  if (!req.Version && !req.AutoUpdateEnabled) refuse(400, "invalid_request", "nothing to change");
  Account& a = c.account;
  if (req.Version && !req.Version->empty() && !hosted(a, *req.Version)) {
    refuse(400, "invalid_request", "version " + *req.Version + " is not hosted");
  }
  if (req.Version) {
    // The target is kept in both Updates and Info and the two must agree; the hosts are then
    // recomputed from the value in Updates.
    a.Updates.UpdateTarget = *req.Version;
    a.Info.UpdateTarget = *req.Version;
    for (auto& h : a.Hosts) retarget(a, h);
    a.audit("updates.target", req.Version->empty() ? "-" : *req.Version);
  }
  if (req.AutoUpdateEnabled) {
    a.Updates.AutoUpdateEnabled = *req.AutoUpdateEnabled;
    a.audit("updates.auto", *req.AutoUpdateEnabled ? "on" : "off");
  }
  return ok();
}

// An absent pin leaves the current one, while an empty pin removes it. Every refusal comes before
// the first write, so a request that sets a pin and asks to apply on an offline host changes
// neither.
Reply daemonUpdate(Call& c) {
  auto req = body<apiclient::DaemonUpdateRequest>(c);
  Host& h = host(c, req.Daemon);
  if (req.Pin && !req.Pin->empty() && !hosted(c.account, *req.Pin)) {
    refuse(400, "invalid_request", "version " + *req.Pin + " is not hosted");
  }
  if (req.Apply) {
    if (!h.online()) refuse(409, "conflict", req.Daemon + " is offline");
    if (!h.UpdateCapable) refuse(409, "conflict", req.Daemon + " cannot update itself (read-only install)");
  }
  if (req.Pin) h.UpdatePin = *req.Pin;
  if (req.AutoUpdate) h.AutoUpdate = *req.AutoUpdate;
  // Must precede the apply step, so that a pin sent in the same request is the version being
  // applied.
  retarget(c.account, h);
  // Applying does nothing when there is no target or the host already runs it; the request still
  // succeeds and is audited. Otherwise emplace discards any earlier update status, and the
  // component is shown moving from its current version to the target.
  if (req.Apply && !h.UpdateTarget.empty() && h.UpdateTarget != h.Version) {
    apiclient::ComponentStatus& agent = h.Update.emplace().Halvaned;
    agent = {h.Version, h.UpdateTarget, "applying", 0, ""};
  }
  // Only the parts present in the request appear, for instance "alice/web pin=1.2 apply" when auto
  // was not sent. An emptied pin shows as "pin=" with nothing after it.
  c.account.audit("daemon.update", fmt::format("{}{}{}{}", req.Daemon, req.Pin ? " pin=" + *req.Pin : "",
                                                req.AutoUpdate ? (*req.AutoUpdate ? " auto=on" : " auto=off") : "",
                                                req.Apply ? " apply" : ""));
  return ok();
}

const std::vector<std::string> manageServices = {"services:manage"};
const std::vector<std::string> manageHosts = {"hosts:manage"};

}  // namespace

// Appends to the caller's list. Several paths appear more than once, so method and path together
// identify a route. The third field is the permission list: adminOnly covers users, takedowns and
// fleet settings, the others name a manage scope.
void addAccessRoutes(std::vector<Route>& out) {
  out.push_back({"POST", "/api/v1/app-viewers", manageServices, addViewer});
  out.push_back({"DELETE", "/api/v1/app-viewers", manageServices, removeViewer});
  out.push_back({"POST", "/api/v0/grants", manageServices, addGrant});
  out.push_back({"DELETE", "/api/v0/grants", manageServices, revokeGrant});
  out.push_back({"POST", "/api/v0/takedowns", adminOnly, addTakedown});
  out.push_back({"DELETE", "/api/v0/takedowns", adminOnly, removeTakedown});
  out.push_back({"POST", "/api/v1/tokens", manageHosts, newToken});
  out.push_back({"POST", "/api/v0/users", adminOnly, createUser});
  out.push_back({"PATCH", "/api/v0/users", adminOnly, setUserEmail});
  out.push_back({"DELETE", "/api/v0/users", adminOnly, deleteUser});
  out.push_back({"DELETE", "/api/v1/daemons", manageHosts, removeDaemon});
  out.push_back({"POST", "/api/v0/updates/target", adminOnly, setUpdateTarget});
  out.push_back({"POST", "/api/v1/daemons/update", manageHosts, daemonUpdate});
}

}  // namespace devconsole
