// The shape every tool result shares (summary, next steps, warnings), the
// arguments objects that list rows carry for the tool they feed, the closed
// vocabularies of the tool schemas, and the small formatters the tools use.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "jsonio/record.h"

namespace mcpserver {

// Embedded in every output record by inheritance; its keys sit at the top
// level of the result, after the tool's own (see outcomeFields).
struct Outcome {
  std::string summary;
  std::vector<std::string> next_steps;
  std::vector<std::string> warnings;
};

// The Outcome keys of a record T derived from Outcome, to append to T's own
// field list with std::tuple_cat.
template <class T>
auto outcomeFields() {
  using F = jsonio::Fields<T>;
  return std::make_tuple(
      F::req("summary", static_cast<std::string T::*>(&T::summary),
             "one-sentence plain-English statement of what happened"),
      F::req("next_steps", static_cast<std::vector<std::string> T::*>(&T::next_steps),
             "ordered concrete actions to take next; each is a shell command, a URL to fetch, or 'call tool X with ...'"),
      F::omit("warnings", static_cast<std::vector<std::string> T::*>(&T::warnings),
              "conditions that will make the next step fail if ignored"));
}

// The result of a tool whose only news is that something went away.
struct simpleOut : Outcome {
  std::string removed;
  static auto jsonFields() {
    using F = jsonio::Fields<simpleOut>;
    return std::tuple_cat(std::make_tuple(F::req("removed", &simpleOut::removed, "what went away")),
                          outcomeFields<simpleOut>());
  }
};

// Arguments objects: complete inputs for the tool they are named after.
struct exampleCall {
  std::string daemon, container;
  int64_t port = 0;
  std::string app, proto;
  bool public_ = false;
  static auto jsonFields() {
    using F = jsonio::Fields<exampleCall>;
    return std::make_tuple(F::req("daemon", &exampleCall::daemon), F::req("container", &exampleCall::container),
                           F::req("port", &exampleCall::port), F::req("app", &exampleCall::app),
                           F::req("proto", &exampleCall::proto), F::req("public", &exampleCall::public_));
  }
};

struct exportRemoveArgs {
  std::string daemon, app;
  bool confirm = true;
  static auto jsonFields() {
    using F = jsonio::Fields<exportRemoveArgs>;
    return std::make_tuple(F::req("daemon", &exportRemoveArgs::daemon), F::req("app", &exportRemoveArgs::app),
                           F::req("confirm", &exportRemoveArgs::confirm));
  }
};

struct gatewayRemoveArgs {
  std::string daemon;
  int64_t port = 0;
  std::string proto;
  bool confirm = true;
  static auto jsonFields() {
    using F = jsonio::Fields<gatewayRemoveArgs>;
    return std::make_tuple(F::req("daemon", &gatewayRemoveArgs::daemon), F::req("port", &gatewayRemoveArgs::port),
                           F::req("proto", &gatewayRemoveArgs::proto), F::req("confirm", &gatewayRemoveArgs::confirm));
  }
};

struct proxyPortRemoveArgs {
  std::string daemon, listen;
  bool confirm = true;
  static auto jsonFields() {
    using F = jsonio::Fields<proxyPortRemoveArgs>;
    return std::make_tuple(F::req("daemon", &proxyPortRemoveArgs::daemon),
                           F::req("listen", &proxyPortRemoveArgs::listen),
                           F::req("confirm", &proxyPortRemoveArgs::confirm));
  }
};

struct domainVerifyArgs {
  std::string domain;
  static auto jsonFields() { return std::make_tuple(jsonio::Fields<domainVerifyArgs>::req("domain", &domainVerifyArgs::domain)); }
};

struct domainRemoveArgs {
  std::string domain;
  bool confirm = true;
  static auto jsonFields() {
    using F = jsonio::Fields<domainRemoveArgs>;
    return std::make_tuple(F::req("domain", &domainRemoveArgs::domain), F::req("confirm", &domainRemoveArgs::confirm));
  }
};

struct domainUnbindArgs {
  std::string host;
  bool confirm = true;
  static auto jsonFields() {
    using F = jsonio::Fields<domainUnbindArgs>;
    return std::make_tuple(F::req("host", &domainUnbindArgs::host), F::req("confirm", &domainUnbindArgs::confirm));
  }
};

// Closed vocabularies, in the order schemas and messages list them.
extern const std::vector<std::string> serviceKinds;
extern const std::vector<std::string> appProtos;
extern const std::vector<std::string> rawProtos;
extern const std::vector<std::string> appAuthModes;
extern const std::vector<std::string> enrollFlavors;
extern const std::vector<std::string> domainFronts;
extern const std::vector<std::string> webDefaultModes;
extern const std::vector<std::string> uptimeWindows;
extern const std::vector<std::string> historyRanges;
extern const std::vector<std::string> uptimeKinds;
extern const std::vector<std::string> uptimeOrigins;
extern const std::vector<std::string> signalSeverities;
extern const std::vector<std::string> signalStates;

using TimePoint = std::chrono::system_clock::time_point;

// "1d1h1m1s"; "0s" for zero and below.
std::string humanDuration(int64_t secs);
// "3m ago", "in 10s", "just now"; "never" for ts <= 0.
std::string humanAgo(int64_t ts, TimePoint now);
// The crontab schedule that repeats at a period in seconds, or else the
// longest one that repeats more often; every minute for a period of a
// minute or less.
std::string cronEvery(int64_t period);
// "vm1" of "alice/vm1".
std::string shortName(std::string_view daemon);
// ref resolved against base (RFC 3986); absolute http(s) refs as they are.
std::string absolutize(std::string_view base, std::string_view ref);
// The host of a URL without port; "" when it does not parse.
std::string urlHost(std::string_view raw);
// localhost, *.localhost, or a loopback, private or link-local address.
bool privateHost(std::string_view host);
// One warning when rawURL points at a private host, else none.
std::vector<std::string> reachabilityWarnings(std::string_view what, std::string_view rawURL);
// The trimmed app target, or throws argError for op.
std::string requireAppTarget(std::string_view op, std::string_view target);

// A value put into a shell snippet handed to the agent: as it is when the
// shell reads it as one plain word, else single-quoted for a POSIX shell.
std::string shellWord(std::string_view v);

// A URL from the Console put into a shell snippet: a plain http(s) URL the
// shell reads as one word stays exactly as it is; another http(s) URL is
// single-quoted; anything else (another scheme, which a command could take
// for an option, or control characters, which would cut a crontab line) is
// left out for placeholder. Both of the latter come with a warning naming
// what (for example "the ping URL").
struct pastedURL {
  std::string word;
  std::vector<std::string> warnings;
};
pastedURL pasteURL(std::string_view what, std::string_view url, std::string_view placeholder);

}  // namespace mcpserver
