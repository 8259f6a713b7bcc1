/*
 * Gives the uptime commands their common steps: take one monitor word from the command line, turn
 * it into a monitor record, check flag values and describe where a probe runs. A command that acts
 * on an existing monitor passes its words through oneMonitor and hands the result to
 * resolveUptimeMonitor, which looks it up in a freshly fetched list. Bad arguments end in refuse,
 * which raises a permanent error, while a bad -header value is raised as a plain error from within
 * the flag callback.
 */
#include "monitor.h"

#include <fmt/core.h>

#include <algorithm>

#include "apiclient/lookup.h"
#include "strs/strs.h"

namespace cli::uptime {

void refuse(std::string msg) { errs::raise(errs::permErr(errs::New(std::move(msg)))); }

std::string oneMonitor(const Env& env, const Options& o, std::string_view tooMany) {
  if (o.args.empty()) refuse(env.name() + " needs a monitor name or id\n  list them: halvanectl uptime list");
  // tooMany is known only at run time, hence fmt::runtime, which skips the compile-time format
  // check. A caller's text may use one {} at most; a second would make fmt throw.
  if (o.args.size() > 1) refuse(fmt::format(fmt::runtime(tooMany), strs::join(o.args, ", ")));
  return o.args[0];
}

// Costs one list request per call. The result is a copy taken at that moment, so callers use its
// ID for the next request. The names are gathered only on a miss, to show what could have been
// typed.
apiclient::UptimeMonitor resolveUptimeMonitor(Env& env, const std::string& ref) {
  auto monitors = apiclient::UptimeAPI(env.api()).UptimeMonitors(env.ctx);
  if (const auto* m = apiclient::findByRef(monitors, ref)) return *m;
  std::vector<std::string> names;
  for (const auto& m : monitors) names.push_back(m.Name);
  refuse(fmt::format("no uptime monitor named or numbered {}\n  {}", strs::quote(ref),
                     names.empty() ? "this account has no uptime monitors" : "known monitors: " + strs::join(names, ", ")));
}

void headerFlags::set(std::string_view value) {
  std::string v(value);
  size_t first = v.find(':');
  if (first == std::string::npos) errs::raisef("want NAME:OP[:VALUE], got {}", strs::quote(v));
  size_t second = v.find(':', first + 1);
  apiclient::HeaderAssertion h;
  h.Name = std::string(strs::trim(std::string_view(v).substr(0, first)));
  h.Op = strs::toLower(strs::trim(std::string_view(v).substr(
      first + 1, second == std::string::npos ? std::string::npos : second - first - 1)));
  if (second != std::string::npos) h.Value = std::string(strs::trim(std::string_view(v).substr(second + 1)));
  if (h.Name.empty()) errs::raisef("header name is empty in {}", strs::quote(v));
  const auto& ops = apiclient::uptimeHeadOps;
  if (std::find(ops.begin(), ops.end(), h.Op) == ops.end()) {
    errs::raisef("unknown header op {} (use {})", strs::quote(h.Op), strs::join(ops, ", "));
  }
  // exists tests presence alone, so a value typed after it is dropped; the other operators must
  // have one.
  if (h.Op == "exists") {
    h.Value.clear();
  } else if (h.Value.empty()) {
    errs::raisef("op {} needs a value: NAME:{}:VALUE", strs::quote(h.Op), h.Op);
  }
  // Tested before the push, so the list can reach the maximum but not pass it.
  if (checks.size() >= apiclient::uptimeMaxHeaders) {
    errs::raisef("at most {} header checks per monitor", apiclient::uptimeMaxHeaders);
  }
  checks.push_back(std::move(h));
}

void headerFlags::bind(flags::FlagSet& fs, const char* help) {
  // The callback keeps this pointer, so the headerFlags object must stay alive and in place for as
  // long as fs may parse.
  fs.funcVar("header", help, [this](std::string_view v) { set(v); });
}

std::string originText(const apiclient::UptimeMonitor& m) {
  return m.Origin == "daemon" ? "daemon " + m.OriginDaemon : "the edge";
}

// value is what is checked and returned; typed is used only in the error text, so the user can be
// shown their own spelling. The entries of list must be lower case, or they could not match.
std::string pickOne(std::string_view value, std::string_view typed, const char* flag,
                    const std::vector<std::string>& list) {
  std::string v = strs::toLower(strs::trim(value));
  if (std::find(list.begin(), list.end(), v) == list.end()) {
    refuse(fmt::format("unknown -{} {} (use {})", flag, strs::quote(typed), strs::join(list, " or ")));
  }
  return v;
}

}  // namespace cli::uptime
