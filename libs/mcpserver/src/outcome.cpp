/*
 * Turns raw values into the text the tools answer with: durations, crontab lines, absolute URLs,
 * words fit for a shell line, and the warnings and argument errors that go with them. The
 * functions keep no state. absolutize cuts both URLs with split, picks the parts to keep, cleans
 * the path with removeDotSegments and writes the result with join, while reachabilityWarnings
 * passes what urlHost finds to privateHost. Input that does not parse gets a fallback from the URL
 * functions, but requireAppTarget refuses it with an argument error. The lists at the top are
 * fixed vocabularies.
 */
#include "mcpserver/outcome.h"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "apiclient/signals.h"
#include "errs/error.h"
#include "mcpserver/errors.h"
#include "names/hosts.h"
#include "names/names.h"
#include "strs/shell.h"
#include "strs/strs.h"
#include "urlx/url.h"

namespace mcpserver {

const std::vector<std::string> serviceKinds{"all", "apps", "exports", "public_ports", "gateways", "proxy_ports", "candidates"};
const std::vector<std::string> appProtos{"http", "tcp", "udp"};
const std::vector<std::string> rawProtos{"tcp", "udp"};
const std::vector<std::string> appAuthModes{"none", "halvane"};
const std::vector<std::string> enrollFlavors{"systemd", "systemd-gateway", "all"};
const std::vector<std::string> domainFronts{"edge", "node", "global"};
const std::vector<std::string> webDefaultModes{"refuse", "page", "404", "redirect", "custom"};
const std::vector<std::string> uptimeWindows{"hour", "day", "week"};
const std::vector<std::string> historyRanges{"day", "month", "quarter"};
const std::vector<std::string> uptimeKinds{"http", "tcp"};
const std::vector<std::string> uptimeOrigins{"edge", "daemon"};
// The Console client holds the signal vocabularies; these are the same lists.
const std::vector<std::string> signalSeverities = apiclient::signalSeverities;
const std::vector<std::string> signalStates = apiclient::signalStates;

// Leaves out units that are zero: 90061 gives "1d1h1m1s" and 3605 gives "1h5s". Zero and negative
// input return early, since otherwise 0 would produce an empty string.
std::string humanDuration(int64_t secs) {
  if (secs <= 0) return "0s";
  int64_t d = secs / 86400, h = secs % 86400 / 3600, m = secs % 3600 / 60, s = secs % 60;
  std::string out;
  if (d) out += fmt::format("{}d", d);
  if (h) out += fmt::format("{}h", h);
  if (m) out += fmt::format("{}m", m);
  if (s) out += fmt::format("{}s", s);
  return out;
}

// 0 stands for no contact at all, hence "never". A timestamp ahead of now, as clocks that differ
// can produce, reads "in 5s" instead of a negative age.
std::string humanAgo(int64_t ts, TimePoint now) {
  if (ts <= 0) return "never";
  int64_t nowSecs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  int64_t delta = nowSecs - ts;
  if (delta < 0) return "in " + humanDuration(-delta);
  if (delta == 0) return "just now";
  return humanDuration(delta) + " ago";
}

std::string cronEvery(int64_t period) {
  // A crontab line cannot repeat faster than once a minute, so shorter periods, zero and negatives
  // included, end here.
  if (period <= 60) return "* * * * *";
  // The periods a crontab line repeats at exactly: minutes that divide an
  // hour, hours that divide a day, a day and a week. A period between two
  // of them gets the shorter one: a job run less often than the watchdog
  // expects leaves it down between runs, while an extra run only pings
  // early. Never a line such as "*/45" that fires at :00 and :45.
  struct schedule {
    int64_t secs;
    const char* line;
  };
  static const schedule kSchedules[] = {
      {60, "*/1 * * * *"},      {120, "*/2 * * * *"},    {180, "*/3 * * * *"},    {240, "*/4 * * * *"},
      {300, "*/5 * * * *"},     {360, "*/6 * * * *"},    {600, "*/10 * * * *"},   {720, "*/12 * * * *"},
      {900, "*/15 * * * *"},    {1200, "*/20 * * * *"},  {1800, "*/30 * * * *"},  {3600, "0 * * * *"},
      {7200, "0 */2 * * *"},    {10800, "0 */3 * * *"},  {14400, "0 */4 * * *"},  {21600, "0 */6 * * *"},
      {28800, "0 */8 * * *"},   {43200, "0 */12 * * *"}, {86400, "0 0 * * *"},    {604800, "0 0 * * 0"},
  };
  const schedule* best = &kSchedules[0];
  for (const schedule& s : kSchedules) {
    if (s.secs <= period) best = &s;
  }
  return best->line;
}

// Cuts at the first slash: "alice/vm1" gives "vm1", and a name without a slash comes back whole.
std::string shortName(std::string_view daemon) {
  size_t k = daemon.find('/');
  return std::string(k == std::string_view::npos ? daemon : daemon.substr(k + 1));
}

namespace {

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view in) {
  // For "/a/b/../c", out grows to "/a/b", then "/../" drops "/b" and leaves "/c" to read, which
  // gives "/a/c". A ".." with nothing left in out is simply dropped, so the path cannot climb
  // above the root.
  std::string input(in), out;
  while (!input.empty()) {
    if (input.rfind("../", 0) == 0) {
      input.erase(0, 3);
    } else if (input.rfind("./", 0) == 0) {
      input.erase(0, 2);
    } else if (input.rfind("/./", 0) == 0) {
      input.erase(0, 2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.rfind("/../", 0) == 0 || input == "/..") {
      input = input == "/.." ? "/" : input.substr(3);
      size_t k = out.rfind('/');
      out.erase(k == std::string::npos ? 0 : k);
    } else if (input == "." || input == "..") {
      input.clear();
    } else {
      // The search starts behind a leading slash, so each pass moves one segment together with its
      // slash and takes at least one character, which is what ends the loop.
      size_t start = input[0] == '/' ? 1 : 0;
      size_t k = input.find('/', start);
      out += input.substr(0, k);
      input.erase(0, k == std::string::npos ? input.size() : k);
    }
  }
  return out;
}

// The flags tell an absent part from an empty one: a URL ending in "?" has a query that is empty,
// and join writes the "?" back.
struct Parts {
  std::string scheme, authority, path, query, fragment;
  bool hasScheme = false, hasAuthority = false, hasQuery = false, hasFragment = false;
};

Parts split(std::string_view s) {
  Parts p;
  // The fragment is cut off first because a "?" behind "#" belongs to it: "a#b?c" has the fragment
  // "b?c" and no query.
  if (size_t k = s.find('#'); k != std::string_view::npos) {
    p.hasFragment = true;
    p.fragment = s.substr(k + 1);
    s = s.substr(0, k);
  }
  if (size_t k = s.find('?'); k != std::string_view::npos) {
    p.hasQuery = true;
    p.query = s.substr(k + 1);
    s = s.substr(0, k);
  }
  size_t colon = s.find(':');
  if (colon != std::string_view::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(s[0]))) {
    bool ok = true;
    for (size_t i = 0; i < colon; i++) {
      char c = s[i];
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') ok = false;
    }
    if (ok && s.substr(0, colon).find('/') == std::string_view::npos) {
      p.hasScheme = true;
      p.scheme = s.substr(0, colon);
      s = s.substr(colon + 1);
    }
  }
  if (s.rfind("//", 0) == 0) {
    p.hasAuthority = true;
    s = s.substr(2);
    size_t k = s.find('/');
    p.authority = s.substr(0, k);
    s = k == std::string_view::npos ? std::string_view() : s.substr(k);
  }
  p.path = s;
  return p;
}

std::string join(const Parts& p) {
  std::string s;
  if (p.hasScheme) s += p.scheme + ":";
  if (p.hasAuthority) s += "//" + p.authority;
  s += p.path;
  if (p.hasQuery) s += "?" + p.query;
  if (p.hasFragment) s += "#" + p.fragment;
  return s;
}

}  // namespace

// Empty input stays empty, http(s) links pass unchanged, and if either side does not parse the
// trimmed ref is returned. With the base path "/ui/x", the ref "../j" merges to "/ui/../j" and
// comes out as "/j".
std::string absolutize(std::string_view base, std::string_view ref) {
  std::string r(strs::trim(ref));
  if (r.empty()) return "";
  if (strs::hasPrefix(r, "http://") || strs::hasPrefix(r, "https://")) return r;
  std::string b(strs::trimRight(base, "/"));
  urlx::URL bu, ru;
  if (urlx::parse(b, &bu) || urlx::parse(r, &ru)) return r;
  Parts B = split(b), R = split(r), T;
  if (R.hasScheme) {
    T = R;
    T.path = removeDotSegments(R.path);
  } else {
    T.hasScheme = B.hasScheme;
    T.scheme = B.scheme;
    if (R.hasAuthority) {
      T.hasAuthority = true;
      T.authority = R.authority;
      T.path = removeDotSegments(R.path);
      T.hasQuery = R.hasQuery;
      T.query = R.query;
    } else {
      T.hasAuthority = B.hasAuthority;
      T.authority = B.authority;
      // A ref such as "?p=2" or "#top" stays on the base's page; the base's query survives only if
      // the ref brings none.
      if (R.path.empty()) {
        T.path = B.path;
        T.hasQuery = R.hasQuery || B.hasQuery;
        T.query = R.hasQuery ? R.query : B.query;
      } else {
        if (R.path[0] == '/') {
          T.path = removeDotSegments(R.path);
        } else {
          std::string merged;
          // Without this slash the ref would run into the host name, turning host "h" and ref "x"
          // into "hx".
          if (B.hasAuthority && B.path.empty()) {
            merged = "/" + R.path;
          } else {
            size_t k = B.path.rfind('/');
            merged = (k == std::string::npos ? "" : B.path.substr(0, k + 1)) + R.path;
          }
          T.path = removeDotSegments(merged);
        }
        T.hasQuery = R.hasQuery;
        T.query = R.query;
      }
    }
  }
  T.hasFragment = R.hasFragment;
  T.fragment = R.fragment;
  return join(T);
}

std::string urlHost(std::string_view raw) {
  urlx::URL u;
  if (urlx::parse(raw, &u)) return "";
  return u.hostname();
}

bool privateHost(std::string_view host) { return names::IsPrivateHost(host); }

std::vector<std::string> reachabilityWarnings(std::string_view what, std::string_view rawURL) {
  std::string host = urlHost(rawURL);
  if (!privateHost(host)) return {};
  return {fmt::format("{} resolves to {}, which is loopback or a private address: it is reachable only from the "
                      "Console's own machine or network. A job or client on another machine cannot reach it. Point "
                      "HALVANE_CONSOLE at an address that machine can reach, or use a Console that has a public "
                      "hostname configured.",
                      what, strs::quote(host))};
}

std::string requireAppTarget(std::string_view op, std::string_view target) {
  std::string t(strs::trim(target));
  try {
    // Called only for its exception; the parsed result is not used, and callers get the trimmed
    // text.
    names::ParseTarget(t);
  } catch (const errs::Failure&) {
    failArg(op,
            fmt::format("target {} is not a Halvane app target.\nAn app target is \"username/daemon/app\", for "
                        "example 'alice/vm1/web'.",
                        strs::quote(target)),
            "call service_list (no arguments) and copy a value from an item's \"target\" field");
  }
  return t;
}

std::string shellWord(std::string_view v) { return strs::shellWord(v); }

pastedURL pasteURL(std::string_view what, std::string_view url, std::string_view placeholder) {
  std::string scheme = strs::toLower(url.substr(0, url.find(':')));
  // Without a colon, scheme is the whole string and nothing follows it, so the test fails.
  bool web = (scheme == "http" || scheme == "https") && strs::hasPrefix(url.substr(scheme.size()), "://");
  bool control = std::any_of(url.begin(), url.end(), [](char c) {
    // The cast matters where char is signed: bytes of UTF-8 text would be negative and count as
    // control characters.
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
  if (web && !control) {
    std::string word = shellWord(url);
    if (word == url) return {word, {}};
    return {word,
            {fmt::format("{} {} holds characters a shell would interpret, so the snippets carry it single-quoted: "
                         "paste them as they are, without removing the quotes.",
                         what, strs::quote(url))}};
  }
  return {std::string(placeholder),
          {fmt::format("{} {} is not a plain http(s) URL, so the snippets carry the placeholder {} in its place: do "
                       "not run them until it is replaced with the real URL from the Console web UI.",
                       what, strs::quote(url), placeholder)}};
}

}  // namespace mcpserver
