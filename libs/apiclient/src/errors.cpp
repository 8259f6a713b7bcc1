/*
 * Turns failed requests into typed errors that callers can test against a small set of sentinels.
 * The new... functions build a payload for a refusal by the Console, a transfer that failed, or an
 * HTML page in place of JSON; the payload's is method then decides which sentinels it matches. For
 * a refusal the Code drives that decision, taken from the JSON envelope if there is one and
 * otherwise derived from the body text or the HTTP status. The predicates near the end look the
 * APIError up again to read codes that several errors share a sentinel with.
 */
#include "apiclient/errors.h"
#include "apiclient/refusals.h"

#include <fmt/format.h>

#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>

#include "jsonio/scanner.h"
#include "strs/escape.h"
#include "strs/strs.h"
#include "urlx/url.h"

namespace apiclient {

const errs::Error ErrTransport = errs::Error::sentinel("console unreachable");
const errs::Error ErrUnauthorized = errs::Error::sentinel("unauthorized");
const errs::Error ErrForbidden = errs::Error::sentinel("forbidden");
const errs::Error ErrScopeDenied = errs::Error::sentinel("api token scope does not cover this endpoint");
const errs::Error ErrQuota = errs::Error::sentinel("quota exceeded");
const errs::Error ErrNotFound = errs::Error::sentinel("not found");
const errs::Error ErrConflict = errs::Error::sentinel("conflict");
const errs::Error ErrRateLimited = errs::Error::sentinel("rate limited");
const errs::Error ErrServer = errs::Error::sentinel("console error");
const errs::Error ErrEndpointMissing = errs::Error::sentinel("console does not implement this endpoint");
const errs::Error ErrInvalid = errs::Error::sentinel("invalid request");

namespace {

// Compared with the whole trimmed body of a 403 that has no envelope; any difference in wording
// turns the code into plain "forbidden".
constexpr std::string_view scopeDeniedText = "this API token's scope does not cover this endpoint";
// The trailing space counts: a trimmed body with nothing after the colon no longer matches.
constexpr std::string_view quotaPrefix = "quota exceeded: ";

bool oneOf(std::string_view code, std::initializer_list<std::string_view> set) {
  for (auto c : set) {
    if (code == c) return true;
  }
  return false;
}

// The Console's error envelope. Anything that is not an object holding an
// "error" object with fields of the expected types is no envelope; unknown
// keys are ignored and null leaves a field empty.
struct Envelope {
  std::string code;
  std::string message;
  std::vector<std::string> scopes;
};

// False means only a value of the wrong type. A missing or null key returns true and leaves out
// untouched.
bool stringField(const nlohmann::json& obj, const char* key, std::string* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  *out = it->get<std::string>();
  return true;
}

// True does not promise a code: a null or missing "error" also passes, so the caller checks for an
// empty code too. On false env may be partly filled and must be dropped.
bool decodeEnvelope(std::string_view body, Envelope* env) {
  if (jsonio::nestsTooDeep(body)) return false;
  // With exceptions turned off, malformed text yields a discarded value instead of a throw.
  nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return false;
  auto e = doc.find("error");
  if (e == doc.end() || e->is_null()) return true;
  if (!e->is_object()) return false;
  if (!stringField(*e, "code", &env->code) || !stringField(*e, "message", &env->message)) return false;
  // Checked for type only; the value is not kept, since APIError takes its Status from the HTTP
  // answer. 404.0 or a number above INT64_MAX disqualifies the envelope.
  if (auto st = e->find("status"); st != e->end() && !st->is_null()) {
    if (!st->is_number_integer()) return false;
    if (st->is_number_unsigned() && st->get<uint64_t>() > uint64_t(INT64_MAX)) return false;
  }
  if (auto sc = e->find("scopes_allowed"); sc != e->end() && !sc->is_null()) {
    if (!sc->is_array()) return false;
    for (const auto& v : *sc) {
      if (v.is_null()) {
        // A null entry becomes an empty scope, so the list keeps its length.
        env->scopes.emplace_back();
      } else if (v.is_string()) {
        env->scopes.push_back(v.get<std::string>());
      } else {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

// Statuses without a case of their own fall into two groups: 503 gives "internal", 418 gives
// "error".
std::string codeForStatus(int status) {
  switch (status) {
    case 400: return "invalid_request";
    case 401: return "unauthorized";
    case 403: return "forbidden";
    case 404: return "not_found";
    case 405: return "method_not_allowed";
    case 409: return "conflict";
    case 413: return "too_large";
    case 429: return "rate_limited";
    default: return status >= 500 ? "internal" : "error";
  }
}

std::string APIError::message() const {
  // The Console's words stay on the line they are given: a line break or a
  // terminal control inside them is shown as an escape.
  std::string m = fmt::format("{} {}: {} {}: {}", Method, URL, Status, strs::escapeControls(Code),
                              strs::escapeControls(Message));
  if (!ScopesAllowed.empty()) {
    m += fmt::format(" (a token with any of [{}] would be allowed)",
                     strs::escapeControls(strs::join(ScopesAllowed, ", ")));
  }
  return m;
}

// A known code settles the answer before Status is looked at: "conflict" sent with a 500 matches
// ErrConflict and not ErrServer. Only an unknown code falls through to the status, so "teapot"
// with 503 matches ErrServer.
bool APIError::is(const errs::Error& t) const {
  const std::string& c = Code;
  if (oneOf(c, {"conflict", "host_taken", "domain_in_use", "domain_conflict", "domain_unverified"})) {
    return t.same(ErrConflict);
  }
  if (c == "internal") return t.same(ErrServer);
  if (oneOf(c, {"forbidden", "not_domain_owner"})) return t.same(ErrForbidden);
  if (c == "not_found") {
    // Under /api/v1/, a 404 without an envelope may mean the route itself is absent, so it matches
    // both sentinels; with an envelope the Console has answered about a missing item.
    return t.same(ErrNotFound) || (t.same(ErrEndpointMissing) && !envelope && isV1Path(URL));
  }
  if (oneOf(c, {"too_large", "invalid_request", "domain_target_removed", "host_not_under_domain"})) {
    return t.same(ErrInvalid);
  }
  if (c == "method_not_allowed") return t.same(ErrInvalid) || (t.same(ErrEndpointMissing) && isV1Path(URL));
  if (oneOf(c, {"rate_limited", "cert_budget_exhausted"})) return t.same(ErrRateLimited);
  // The narrower refusals also match ErrForbidden, so a caller testing the specific sentinel has
  // to do so first.
  if (c == "scope_denied") return t.same(ErrScopeDenied) || t.same(ErrForbidden);
  if (c == "quota_exceeded") return t.same(ErrQuota) || t.same(ErrForbidden);
  if (c == "unauthorized") return t.same(ErrUnauthorized);
  switch (Status) {
    case 401: return t.same(ErrUnauthorized);
    case 403: return t.same(ErrForbidden);
    case 404: return t.same(ErrNotFound);
    case 409: return t.same(ErrConflict);
    case 429: return t.same(ErrRateLimited);
  }
  if (Status >= 500) return t.same(ErrServer);
  if (Status >= 400) return t.same(ErrInvalid);
  return false;
}

std::string transportError::message() const {
  return fmt::format("console at {}: {}", base, cause.message());
}

bool transportError::is(const errs::Error& t) const { return t.same(ErrTransport); }

std::string htmlError::message() const {
  if (isV1Path(URL)) {
    return fmt::format(
        "{} {}: HTTP {} with an HTML body where JSON was expected: this Console does not "
        "implement this endpoint",
        Method, URL, Status);
  }
  return fmt::format(
      "{} {}: HTTP {} with an HTML body where JSON was expected: something other than the API "
      "answered (a proxy, a login page, or the web UI)",
      Method, URL, Status);
}

bool htmlError::is(const errs::Error& t) const { return t.same(ErrEndpointMissing) && isV1Path(URL); }

errs::Error newAPIError(std::string_view method, std::string_view url, std::string_view contentType,
                        int status, std::string_view body) {
  auto e = std::make_shared<APIError>();
  e->Method = std::string(method);
  e->URL = std::string(url);
  e->Status = status;
  // The cut comes before decoding: an envelope longer than errBodyMax no longer parses and is
  // reported as plain text.
  e->Body = std::string(body.substr(0, errBodyMax));
  // A case-sensitive substring test, so "application/problem+json" counts as well.
  if (contentType.find("json") != std::string_view::npos) {
    Envelope env;
    if (decodeEnvelope(e->Body, &env) && !env.code.empty()) {
      e->Code = std::move(env.code);
      e->Message = std::move(env.message);
      e->ScopesAllowed = std::move(env.scopes);
      e->envelope = true;
      return errs::Error::withPayload(std::move(e));
    }
  }
  // Reached also when an envelope was rejected or had no code; the raw body then serves as the
  // message.
  e->Message = std::string(strs::trim(e->Body));
  if (status == 403 && e->Message == scopeDeniedText) {
    e->Code = "scope_denied";
  } else if (status == 403 && strs::hasPrefix(e->Message, quotaPrefix)) {
    e->Code = "quota_exceeded";
  } else {
    e->Code = codeForStatus(status);
  }
  return errs::Error::withPayload(std::move(e));
}

errs::Error newTransportError(std::string_view base, const errs::Error& cause) {
  auto p = std::make_shared<transportError>();
  p->base = std::string(base);
  p->cause = cause;
  // The cause is stored in the payload for its message and also passed on as the wrapped error.
  return errs::Error::withPayload(std::move(p), cause);
}

errs::Error newHTMLError(std::string_view method, std::string_view url, int status,
                         const errs::Error& decodeErr) {
  auto p = std::make_shared<htmlError>();
  p->Method = std::string(method);
  p->URL = std::string(url);
  p->Status = status;
  p->cause = decodeErr;
  return errs::Error::withPayload(std::move(p), decodeErr);
}

// An empty list differs from nullopt: the token was refused for its scope, but the answer named no
// scopes that would do, as with the plain-text form.
std::optional<std::vector<std::string>> ScopeDenied(const errs::Error& err) {
  const APIError* a = errs::as<APIError>(err);
  if (!a || a->Code != "scope_denied") return std::nullopt;
  return a->ScopesAllowed;
}

// Needed beside is, which files this code under ErrConflict together with four others.
bool DomainUnverified(const errs::Error& err) {
  const APIError* a = errs::as<APIError>(err);
  return a && a->Code == "domain_unverified";
}

// Separates this code from ordinary rate limiting, as both match ErrRateLimited.
bool CertBudgetExhausted(const errs::Error& err) {
  const APIError* a = errs::as<APIError>(err);
  return a && a->Code == "cert_budget_exhausted";
}

// Judges by the first byte that is not blank, which no JSON value can have as '<'. Empty or
// all-blank input is not HTML.
bool looksHTML(std::string_view head) {
  for (char c : head) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    return c == '<';
  }
  return false;
}

bool isV1Path(std::string_view url) {
  urlx::URL u;
  if (urlx::parse(url, &u)) return false;
  return strs::hasPrefix(u.path, "/api/v1/");
}

}  // namespace apiclient
