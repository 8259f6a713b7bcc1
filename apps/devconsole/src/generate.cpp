// Synthetic accounts for the listing benchmarks.
#include <charconv>

#include <fmt/core.h>

#include "devconsole/seed.h"
#include "errs/error.h"
#include "strs/strs.h"

// Records are built with designated initializers that name only the fields
// that matter; the rest are meant to stay empty.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace devconsole {

using namespace apiclient;

namespace {

// Large enough for any benchmark, small enough to stay in memory.
constexpr int64_t maxHosts = 1'000'000, maxApps = 10'000'000;

}  // namespace

GenerateSpec parseGenerateSpec(std::string_view text) {
  GenerateSpec spec;
  bool haveHosts = false;
  for (const auto& part : strs::split(text, ",")) {
    auto eq = part.find('=');
    std::string key = eq == std::string::npos ? part : part.substr(0, eq);
    std::string val = eq == std::string::npos ? std::string() : part.substr(eq + 1);
    int64_t* dst = key == "hosts" ? &spec.hosts : key == "apps" ? &spec.apps : nullptr;
    if (!dst) errs::raisef("generate: unknown key {} (want hosts=N,apps=M)", strs::quote(key));
    auto [end, ec] = std::from_chars(val.data(), val.data() + val.size(), *dst);
    if (val.empty() || ec != std::errc() || end != val.data() + val.size() || *dst < 0) {
      errs::raisef("generate: {}: want a count, got {}", key, strs::quote(val));
    }
    haveHosts = haveHosts || key == "hosts";
  }
  if (!haveHosts || spec.hosts == 0) errs::raise("generate: hosts must be at least 1");
  if (spec.hosts > maxHosts || spec.apps > maxApps) {
    errs::raisef("generate: at most {} hosts and {} apps", maxHosts, maxApps);
  }
  return spec;
}

Account generatedAccount(const GenerateSpec& spec, int64_t now) {
  Account a;
  a.Username = "bench";
  a.Clock = now;
  a.Info = Info{.Version = "0.42.0", .ControlPort = "7443", .Domain = "halvane.test", .UpdateTarget = "1.4.1"};
  a.Quotas = {{"daemons", {std::to_string(spec.hosts)}}};
  a.Updates = Updates{"bench", "1.4.1", true, "1.4.1", {"1.4.1"}, "https://dist.halvane.test/halvaned"};
  a.DefaultSite = WebDefaultSite{"refuse", "", ""};
  a.Users = {UserInfo{"bench", "admin", now - 86400, true, "bench@example.com"}};

  a.Hosts.resize(static_cast<size_t>(spec.hosts));
  for (int64_t i = 0; i < spec.hosts; ++i) {
    Host& h = a.Hosts[static_cast<size_t>(i)];
    h.Name = fmt::format("bench/host{:06}", i);
    h.Version = i % 7 == 0 ? "1.3.0" : "1.4.1";
    h.OS = "linux";
    h.Arch = i % 4 == 0 ? "arm64" : "amd64";
    h.AutoUpdate = true;
    if (i % 3 == 2) {
      h.ConnectedAt = formatRFC3339(now - 86400 - i);
      h.LastSeen = formatRFC3339(now - 3600 - i);
    } else {
      h.RemoteAddr = fmt::format("10.{}.{}.{}:{}", (i >> 16) & 255, (i >> 8) & 255, i & 255, 40000 + i % 20000);
      h.ConnectedAt = formatRFC3339(now - 60 - i % 86400);
      h.LastSeen = formatRFC3339(now - i % 30);
    }
    if (i % 10 == 0) {
      h.ProxyPorts.push_back(ProxyPort{.Listen = fmt::format("127.0.0.1:{}", 20000 + i % 40000),
                                       .Target = fmt::format("bench/host{:06}/app{:07}", (i + 1) % spec.hosts, i + 1),
                                       .Proto = i % 20 == 0 ? "udp" : "",
                                       .Stats = ProxyPortStats{i % 5, i % 3, i * 1000, i * 10}});
    }
  }
  static const char* const protocols[] = {"http", "tcp", "udp"};
  for (int64_t j = 0; j < spec.apps; ++j) {
    Host& h = a.Hosts[static_cast<size_t>(j % spec.hosts)];
    App app;
    app.Name = fmt::format("app{:07}", j);
    app.Protocol = protocols[j % 3];
    app.LocalHost = j % 11 == 0 ? "::1" : "127.0.0.1";
    app.LocalPort = 1024 + j % 60000;
    app.Source = "config";
    if (j % 10 == 0 && app.Protocol == "http") app.PublicHost = fmt::format("app{:07}.{}", j, a.Info.Domain);
    h.Apps.push_back(std::move(app));
  }
  return a;
}

}  // namespace devconsole
