// Signals: reading, reporting, resolving, retuning and deleting them; the
// sources; and the sources' report URLs, which take reports without a
// bearer token because the URL itself is the credential.
#include <fmt/core.h>

#include <charconv>

#include "change_helpers.h"
#include "devconsole/signals.h"

namespace devconsole {

namespace {

using namespace change;

const std::vector<std::string> readSignals = {"read", "signals"};
const std::vector<std::string> writeSignals = {"signals"};
// Separate from "signals", and "read" does not list them: the listing
// carries live report URLs.
const std::vector<std::string> manageSources = {"signals:sources"};

constexpr const char* kIngestPrefix = "/ingest/signals/";

// A missing parameter becomes 0, which the filter treats as unset. from_chars stops at the first
// character that is not a digit, so comparing end with the end of the text is what refuses "12x";
// a value too large for 64 bits is refused through ec.
int64_t number(const Call& c, const char* name) {
  std::string v = c.param(name);
  if (v.empty()) return 0;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size() || n < 0) {
    refuse(400, "invalid_request", fmt::format("{} must be a non-negative integer, not {}", name, strs::quote(v)));
  }
  return n;
}

Reply list(Call& c) {
  apiclient::SignalFilter f;
  f.State = c.param("state");
  f.Group = c.param("group");
  f.Severity = c.param("severity");
  f.Key = c.param("key");
  f.Before = number(c, "before");
  f.Limit = number(c, "limit");
  return c.json(c.account.Signals.list(f));
}

Reply send(Call& c) {
  auto in = body<apiclient::SignalInput>(c);
  // The empty source marks a report sent through the API itself; ingest passes the name of its
  // source instead.
  return c.json(c.account.Signals.report(in, "", c.account.now()));
}

// The URL stops after the secret. A reporter adds a slash and the signal key, to match the pattern
// registered for ingest.
apiclient::SignalSource sourceView(const Call& c, const StoredSource& s) {
  return {s.Name, "", c.baseURL + kIngestPrefix + s.Secret, s.CreatedAt, s.LastUsedAt};
}

Reply sources(Call& c) {
  std::vector<apiclient::SignalSource> out;
  for (const auto& s : c.account.Signals.Sources) out.push_back(sourceView(c, s));
  return c.list(out);
}

struct SourceBody {
  std::string Name;
  static auto jsonFields() { return std::make_tuple(jsonio::Fields<SourceBody>::req("name", &SourceBody::Name)); }
};

Reply addSource(Call& c) {
  auto b = body<SourceBody>(c);
  // addSource returns a reference into the Sources vector, so the view is built from it at once
  // and nothing holds on to it.
  return c.json(sourceView(c, c.account.Signals.addSource(b.Name, c.account.now())));
}

Reply removeSource(Call& c) {
  c.account.Signals.removeSource(c.var("name"));
  return ok();
}

// What a reporter posts to a report URL: severity and title may come as
// headers instead; the headers win.
struct IngestBody {
  // There is no key here, since it comes from the URL path. Fields left out stay empty or 0, which
  // report takes as "not said", so they do not overwrite what an earlier report stored.
  std::string Severity, Title, Detail, Group;
  int64_t TTL = 0;
  jsonio::Raw Payload;
  static auto jsonFields() {
    using F = jsonio::Fields<IngestBody>;
    return std::make_tuple(F::omit("severity", &IngestBody::Severity), F::omit("title", &IngestBody::Title),
                           F::omit("detail", &IngestBody::Detail), F::omit("group", &IngestBody::Group),
                           F::omit("ttl", &IngestBody::TTL), F::omit("payload", &IngestBody::Payload));
  }
};

// The secret in the path picks the source, then body and headers are merged into one input for
// SignalBook::report, which does the validation.
Reply ingest(Call& c) {
  SignalBook& b = c.account.Signals;
  StoredSource* src = b.sourceBySecret(c.var("secret"));
  // A revoked or never-minted URL is simply not there.
  if (!src) refuse(404, "not_found", "no such report URL");
  IngestBody in;
  // A body is optional: a bare POST to the URL still counts as a report for the key.
  if (!strs::trim(c.body).empty()) in = body<IngestBody>(c);
  apiclient::SignalInput sig{c.var("key"), in.Severity, in.Title, in.Detail, in.Group, in.TTL, in.Payload};
  // Only the header form is trimmed and lowercased, so "X-Severity: Warning" is checked as
  // "warning", while a severity in the body is checked as written.
  if (std::string sev = c.header("X-Severity"); !sev.empty()) sig.Severity = strs::toLower(strs::trim(sev));
  if (std::string title = c.header("X-Title"); !title.empty()) sig.Title = strs::trim(title);
  int64_t now = c.account.now();
  apiclient::SignalReport r = b.report(sig, src->Name, now);
  // Set after report, so a refused report does not count as a use of the URL. src stays valid
  // because report changes Signals, not Sources.
  src->LastUsedAt = now;
  return c.json(r);
}

}  // namespace

void addSignalsRoutes(std::vector<Route>& out) {
  out.push_back({"GET", "/api/v1/signals", readSignals, list});
  out.push_back({"POST", "/api/v1/signals", writeSignals, send});
  // The path "sources" would also fit the {id} pattern further down; it is listed ahead of it, so
  // keep this order if routes are matched in turn.
  out.push_back({"GET", "/api/v1/signals/sources", manageSources, sources});
  out.push_back({"POST", "/api/v1/signals/sources", manageSources, addSource});
  out.push_back({"DELETE", "/api/v1/signals/sources/{name}", manageSources, removeSource});
  out.push_back({"GET", "/api/v1/signals/{id}", readSignals, [](Call& c) { return c.json(c.account.Signals.detail(c.var("id"))); }});
  out.push_back({"POST", "/api/v1/signals/{id}/resolve", writeSignals,
                 [](Call& c) { return c.json(c.account.Signals.resolve(c.var("id"), c.account.now())); }});
  out.push_back({"PATCH", "/api/v1/signals/{id}", writeSignals,
                 [](Call& c) { return c.json(c.account.Signals.update(c.var("id"), body<apiclient::SignalPatch>(c))); }});
  // Names no scope and asks for operator access instead, unlike the other changes to a signal,
  // which need only the "signals" scope.
  out.push_back({"DELETE", "/api/v1/signals/{id}", {},
                 [](Call& c) {
                   c.account.Signals.remove(c.var("id"));
                   return ok();
                 },
                 Access::Operator});
  // Carries no scope either: ingest itself looks up the secret and answers 404 when no source has
  // it.
  out.push_back({"POST", std::string(kIngestPrefix) + "{secret}/{key}", {}, ingest, Access::Capability});
}

}  // namespace devconsole
