// Signals and their sources.
#include "apiclient/signals.h"

#include "apiclient/call.h"
#include "apiclient/each.h"
#include "apiclient/client.h"
#include "apiclient/query.h"

namespace apiclient {

namespace {

// Request body of CreateSignalSource, an object with the single key "name".
struct SourceName {
  std::string Name;
  static auto jsonFields() { return std::make_tuple(jsonio::Fields<SourceName>::req("name", &SourceName::Name)); }
};

// Path of one signal, shared by reading, updating, deleting and resolving. A bad id raises in
// pathEscape, before any request is made.
std::string signalPath(std::string_view id) { return "/api/v1/signals/" + pathEscape(id); }

}  // namespace

// Only filters that are set reach the query: empty strings and numbers of zero or below are left
// out. A filter with just Limit 50 gives "/api/v1/signals?limit=50", and a default one with
// nothing set gives the bare path.
std::string signalsQuery(const SignalFilter& f) {
  Values q;
  if (!f.State.empty()) q.set("state", f.State);
  if (!f.Group.empty()) q.set("group", f.Group);
  if (!f.Severity.empty()) q.set("severity", f.Severity);
  if (!f.Key.empty()) q.set("key", f.Key);
  if (f.Before > 0) q.set("before", std::to_string(f.Before));
  if (f.Limit > 0) q.set("limit", std::to_string(f.Limit));
  return query("/api/v1/signals", q);
}

SignalPage SignalsAPI::Signals(const ctx::Context& c, const SignalFilter& f) const {
  return get<SignalPage>(*c_, c, signalsQuery(f));
}

SignalDetail SignalsAPI::Signal(const ctx::Context& c, std::string_view id) const {
  return get<SignalDetail>(*c_, c, signalPath(id));
}

// The input goes out as the JSON body, and the reply is decoded into a separate report type.
SignalReport SignalsAPI::SendSignal(const ctx::Context& c, const SignalInput& in) const {
  SignalReport out;
  do_(*c_, c, "POST", "/api/v1/signals", &in, &out);
  return out;
}

SignalResolved SignalsAPI::ResolveSignal(const ctx::Context& c, std::string_view id) const {
  SignalResolved out;
  // The template arguments are spelled out because a plain nullptr gives the compiler no body type
  // to deduce.
  do_<NoBody, SignalResolved>(*c_, c, "POST", signalPath(id) + "/resolve", nullptr, &out);
  return out;
}

// The patch is the whole body, and the result is the signal decoded from the reply. The type is
// qualified because the method Signal hides it inside the class.
apiclient::Signal SignalsAPI::UpdateSignal(const ctx::Context& c, std::string_view id, const SignalPatch& p) const {
  apiclient::Signal out;
  do_(*c_, c, "PATCH", signalPath(id), &p, &out);
  return out;
}

void SignalsAPI::DeleteSignal(const ctx::Context& c, std::string_view id) const { do_(*c_, c, "DELETE", signalPath(id)); }

std::vector<SignalSource> SignalsAPI::SignalSources(const ctx::Context& c) const {
  return get<std::vector<SignalSource>>(*c_, c, "/api/v1/signals/sources");
}

// Same path as SignalSources, with the elements going to fn instead of into a returned vector.
void SignalSourcesEach(const Client& cl, const ctx::Context& c, const std::function<void(const SignalSource&)>& fn) {
  getEach<SignalSource>(cl, c, "/api/v1/signals/sources", fn);
}

SignalSource SignalsAPI::CreateSignalSource(const ctx::Context& c, std::string_view name) const {
  // The name is sent in the body as given, so the segment rules of pathEscape are not applied on
  // creation.
  SourceName body{std::string(name)};
  SignalSource out;
  do_(*c_, c, "POST", "/api/v1/signals/sources", &body, &out);
  return out;
}

// Here the name becomes a path segment: an empty name, "." or ".." raises instead of addressing
// the list of sources or its parent path.
void SignalsAPI::DeleteSignalSource(const ctx::Context& c, std::string_view name) const {
  do_(*c_, c, "DELETE", "/api/v1/signals/sources/" + pathEscape(name));
}

}  // namespace apiclient
