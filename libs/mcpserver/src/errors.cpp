/*
 * Turns failures into the text an agent acts on: what failed, a short code, the detail and a fix.
 * classify picks the code and fix for an API client error, toolError renders that for one tool,
 * and argError builds the same layout for arguments refused on this side. Both go through
 * renderText, so an agent sees one format. failTool and failArg raise what the other two return.
 * The order of tests in classify matters, because one error can match several kinds.
 */
#include "mcpserver/errors.h"

#include <fmt/core.h>

#include "apiclient/errors.h"
#include "apiclient/query.h"
#include "apiclient/refusals.h"
#include "strs/strs.h"

namespace mcpserver {

// Spelled the same as the code argError prints, so the sentinel and the text the agent reads use
// one word.
const errs::Error errBadArgument = errs::Error::sentinel("invalid_argument");

// Names the two ways out and rules out retrying, because no choice of arguments adds an endpoint
// the Console lacks.
const char* const versionMismatchFix =
    "this is a version mismatch between the halvanectl binary and the Console, NOT a bad argument: do not retry "
    "with different arguments and do not try another tool. Either ask whoever operates this Console to upgrade it, "
    "or replace this CLI with the build that Console publishes by running `halvanectl self-update` (it checks the "
    "download's sha256 against the release manifest before swapping it in; never run a binary fetched by hand "
    "without that check), then restart this MCP server. Tell the user which of the two you recommend; you cannot "
    "do either yourself.";

// Returns at the first kind that matches, so narrow kinds must stay above the broad ones they
// overlap. An unverified domain, for example, shares its kind with conflicts; tested after
// ErrConflict, it would tell the agent to remove something that is not in the way.
Classified classify(const errs::Error& err) {
  using namespace apiclient;
  std::string text = err.message();
  if (errs::is(err, ErrTransport)) {
    return {"console_unreachable", text,
            "check HALVANE_CONSOLE points at a reachable Console and that the Console is running. This is an "
            "environment problem, not a bad argument: do not retry with different arguments."};
  }
  // Must come before ErrNotFound: a missing endpoint can match that kind too, and the agent would
  // then go looking for a misspelled name instead of an outdated Console.
  if (errs::is(err, ErrEndpointMissing)) {
    return {"console_outdated",
            "This Console does not implement the endpoint this tool calls: it runs an older build than this CLI.\n" + text,
            versionMismatchFix};
  }
  if (auto scopes = ScopeDenied(err)) {
    // The refusal may come without a list of scopes, and then a general phrase is used. Scopes x
    // and y give "any of [x, y]", meaning that one of them is enough.
    std::string want = scopes->empty() ? "the scope this call needs" : "any of [" + strs::join(*scopes, ", ") + "]";
    return {"scope_denied",
            "The API token this MCP server uses does not carry the scope this call needs.\n" + text,
            "ask the user to mint a NEW API token that includes " + want +
                " in the Console web UI, Settings > API tokens, set HALVANE_TOKEN to it and restart this MCP server. "
                "Scopes cannot be added to an existing token, and you cannot mint one yourself."};
  }
  if (errs::is(err, ErrUnauthorized)) {
    return {"unauthorized", text,
            "HALVANE_TOKEN is missing, expired or revoked. Ask the user for a valid hvt_ API token from the Console "
            "web UI, Settings > API tokens, then either run `halvanectl login` to store it (it survives a restart and "
            "needs no environment variable) or set HALVANE_TOKEN to it. Either way, restart this MCP server "
            "afterwards."};
  }
  // The detail is passed on unchanged because the fix refers to it for which limit was reached.
  if (errs::is(err, ErrQuota)) {
    return {"quota_exceeded", text,
            "the account's plan limit is reached (the message names which one). Remove an unused item with the "
            "matching remove tool, or ask the user to raise the quota. Retrying will not help."};
  }
  if (errs::is(err, ErrNotFound)) {
    return {"not_found", text,
            "one of the names in this call does not exist. Call host_list, service_list or watchdog_list and copy an "
            "exact value from the listing instead of constructing one."};
  }
  // Two refusals of a binding that retrying can cure, but not the way the
  // kinds they share (a conflict, a rate limit) are cured.
  if (DomainUnverified(err)) {
    // Keeps the code of an ordinary conflict and changes only the fix, so whatever reads the code
    // sees a known kind.
    return {"conflict", text,
            "the domain that covers this hostname has not proven ownership yet; nothing has to be removed. Call "
            "domain_verify with that domain (domain_list shows it, with verify_args) and, once its ownership check "
            "passes, call this tool again unchanged."};
  }
  if (CertBudgetExhausted(err)) {
    // The code is the one for a plain rate limit, but that fix says to retry after a few seconds,
    // which would fail again while this window lasts.
    return {"rate_limited", text,
            "the window for certificates of brand-new hostnames is full (the message names it: an hour per wildcard, "
            "a week per registered domain). Do NOT retry now: tell the user, and retry only once the window the "
            "Console names has passed. Hostnames that already hold a certificate are not counted and keep working."};
  }
  if (errs::is(err, ErrConflict)) {
    return {"conflict", text,
            "something with that name or port already exists. List first (host_list, service_list, watchdog_list), "
            "then either reuse it, pick another name or port, or remove the existing one."};
  }
  if (errs::is(err, ErrForbidden)) {
    return {"forbidden", text,
            "the account does not own this resource, or its role may not use this feature. Call host_list or "
            "service_list to see what it does own. If the message says a feature is admin-only or otherwise "
            "role-gated, do NOT retry: re-read this tool's description, which names the alternative that works "
            "without that entitlement."};
  }
  if (errs::is(err, ErrRateLimited)) {
    return {"rate_limited", text, "wait a few seconds, then retry the same call unchanged."};
  }
  if (errs::is(err, ErrInvalid)) {
    // A different code from the invalid_argument of argError: here the request was sent and the
    // Console refused it.
    return {"invalid_request", "The Console rejected the arguments.\n" + text,
            "read the Console message above: it names the offending field. Fix that one argument and retry; re-read "
            "the tool's argument documentation before guessing."};
  }
  if (errs::is(err, ErrServer)) {
    return {"console_error", text,
            "a Console-side failure, not a bad argument. Retry once; if it repeats, report the message to the user."};
  }
  // Catches whatever matched no kind above, so the agent still gets the original message, with
  // advice to pass it on rather than guess.
  return {"error", text, "report this message to the user; it is not a known Halvane failure mode."};
}

namespace {

// Lays out the message. Op domain_bind, code conflict, detail "taken" and a blank fix give
// "domain_bind failed: conflict", a line break and "taken"; a detail or fix that is blank after
// trimming adds no line.
std::string renderText(std::string_view op, std::string_view code, std::string_view detail, std::string_view fix) {
  std::string s = fmt::format("{} failed: {}", op, code);
  if (std::string_view d = strs::trim(detail); !d.empty()) {
    s += '\n';
    s += d;
  }
  if (std::string_view f = strs::trim(fix); !f.empty()) {
    s += "\nfix: ";
    s += f;
  }
  return s;
}

}  // namespace

// The result is made from the text alone, so the kind of the original error can no longer be
// tested on it. Test err before calling this.
errs::Error render(std::string_view op, std::string_view code, std::string_view detail, std::string_view fix) {
  return errs::New(renderText(op, code, detail, fix));
}

errs::Error toolError(std::string_view op, const errs::Error& err) {
  // No error in, no error out, so a result can be passed through without checking it first.
  if (!err) return {};
  // A name that would change the request's path was refused before any
  // request: the argument is wrong, not the Console.
  if (errs::is(err, apiclient::ErrBadSegment)) {
    return argError(op, err.message(),
                    "pass the name exactly as the matching list tool returns it; no name is empty, \".\" or \"..\"");
  }
  Classified c = classify(err);
  return render(op, c.code, c.detail, c.fix);
}

// Carries an argumentError as its payload instead of bare text, which lets a caller tell a bad
// argument from other failures without reading the message.
errs::Error argError(std::string_view op, std::string_view detail, std::string_view fix) {
  return errs::Error::withPayload(
      std::make_shared<argumentError>(renderText(op, "invalid_argument", detail, fix)));
}

// Call it with a real error: an empty one stays empty in toolError and would be handed to raise as
// such.
void failTool(std::string_view op, const errs::Error& err) { errs::raise(toolError(op, err)); }

void failArg(std::string_view op, std::string_view detail, std::string_view fix) {
  errs::raise(argError(op, detail, fix));
}

}  // namespace mcpserver
