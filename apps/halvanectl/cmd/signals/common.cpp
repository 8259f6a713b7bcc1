#include "common.h"

#include <fmt/core.h>

#include <algorithm>

#include "apiclient/errors.h"
#include "apiclient/lookup.h"
#include "apiclient/signals.h"
#include "cli/output.h"
#include "strs/strs.h"
#include "timefmt/timefmt.h"

namespace cli::signals {

void argFail(std::string message) { errs::raise(errs::permErr(errs::New(std::move(message)))); }

std::string signalPositional(const Options& o, std::string_view verb) {
  if (o.args.empty()) {
    if (verb == "send") {
      argFail(
          "signals send needs a key\n"
          "  it names the CONDITION and must be stable: halvanectl signals send sshd-bruteforce-w4");
    }
    if (strs::hasPrefix(verb, "source")) {
      argFail(fmt::format("signals {} needs a source name\n  list them: halvanectl signals sources", verb));
    }
    argFail(fmt::format("signals {} needs a signal key or id\n  list them: halvanectl signals list", verb));
  }
  if (o.args.size() > 1) argFail(fmt::format("name one at a time ({})", strs::join(o.args, ", ")));
  return o.args[0];
}

namespace {

bool looksLikeID(std::string_view s) {
  return s.size() == 32 && std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::string resolveSignal(const Env& env, std::string_view refIn) {
  std::string ref(strs::trim(refIn));
  if (ref.empty()) argFail("name a signal by its key or id\n  list them: halvanectl signals list");
  apiclient::SignalsAPI api(env.api());
  if (looksLikeID(ref)) {
    apiclient::SignalDetail d;
    errs::Error err = errs::capture([&] { d = api.Signal(env.ctx, ref); });
    if (!err) return d.Signal.ID.empty() ? ref : d.Signal.ID;
    // Only an id the Console does not know sends us on to the keys: any
    // other failure (credentials, an outage) is the answer itself.
    if (!errs::is(err, apiclient::ErrNotFound) && !errs::is(err, apiclient::ErrInvalid)) errs::raise(err);
  }
  apiclient::SignalPage page = api.Signals(env.ctx, {.State = "all", .Key = ref, .Limit = 2});
  if (const auto* s = apiclient::findExact(page.Signals, &apiclient::Signal::Key, ref)) return s->ID;
  argFail(fmt::format("no signal with the key or id {}\n  list them: halvanectl signals list -state all", strs::quote(ref)));
}

std::string severityArg(std::string_view typed, bool quoteTyped) {
  std::string s = strs::toLower(strs::trim(typed));
  if (s.empty()) return s;
  const auto& all = apiclient::signalSeverities;
  if (std::find(all.begin(), all.end(), s) == all.end()) {
    argFail(fmt::format("unknown -severity {} (use {})", strs::quote(quoteTyped ? std::string(typed) : s),
                        strs::join(all, ", ")));
  }
  return s;
}

void ttlArg(int64_t ttl, std::string_view tail) {
  if (ttl >= apiclient::kSignalTTLMin && ttl <= apiclient::kSignalTTLMax) return;
  argFail(fmt::format("-ttl {} is out of range (seconds, {}-{}{})", ttl, apiclient::kSignalTTLMin,
                      apiclient::kSignalTTLMax, tail));
}

std::string signalWhen(int64_t ts) { return ts > 0 ? timefmt::utcDateTime(ts) + " UTC" : "never"; }

std::string signalAgo(int64_t ts, const Env& env) {
  if (ts <= 0) return "never";
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(env.now().time_since_epoch()).count();
  return humanInterval(std::max<int64_t>(now - ts, 0)) + " ago";
}

const char* const kSourcesHelp =
    "usage: {0} signals sources [-json]\n"
    "       {0} signals source add <name> [-json]\n"
    "       {0} signals source rm <name>\n"
    "\n"
    "A source is a write-only capability URL for a reporter that should not hold\n"
    "an API token (a cron job, a log watcher, a firewall). Possession of the URL\n"
    "is the whole credential, and it can report an occurrence and nothing else:\n"
    "it cannot list, resolve, retune or delete. There is no rotate: remove the\n"
    "source and add a new one. Revoking a source keeps the signals it reported.\n"
    "\n"
    "Needs the signals:sources scope (since v0.14.7) or a session or operator\n"
    "credential. That scope is separate from the signals scope, and the read\n"
    "scope does not cover the listing, because it prints live URLs.\n"
    "\n";

}  // namespace cli::signals
