// export add: a Console-managed export, either a container port or an HTTP
// Reverse Proxy host toward an upstream URL.
#include <fmt/core.h>

#include "apiclient/publishing.h"
#include "cli/command.h"
#include "cli/output.h"
#include "fsys/fsys.h"
#include "strs/strs.h"

namespace cli {

namespace {

// Publishes an app through the Console in one of two forms, chosen by whether -upstream is set.
// With it, run builds a reverse proxy export from the URL, the header lists and an optional error
// page; without it, run builds an export from a container and a port. Each form rejects the flags
// that belong to the other before anything is sent. The helpers here parse the repeatable header
// flags and load the error page.
std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  // The last position is inclusive, hence the + 1: for " ab " b is 1 and the last non-blank is 2,
  // which gives a length of 2.
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// A repeatable NAME=VALUE flag: the name is trimmed, the value is kept as
// typed (it may be empty or hold further "=").
void kvFlag(flags::FlagSet& fs, const char* name, const char* help, std::vector<apiclient::ProxyHeader>* into) {
  // The callback keeps the pointer and appends at each use of the flag, so the vector must still
  // exist while the flags are parsed. bind passes members of Opts for this reason.
  fs.funcVar(name, help, [into](std::string_view v) {
    size_t eq = v.find('=');
    // A missing "=" and a blank name both end as an empty key and share one error. "X-A = b=c"
    // splits at the first "=", giving the name "X-A" and the value " b=c" with its leading blank.
    std::string_view key = eq == std::string_view::npos ? std::string_view{} : trimSpace(v.substr(0, eq));
    if (key.empty()) errs::raisef("want NAME=VALUE, got {}", strs::quote(v));
    into->push_back({std::string(key), std::string(v.substr(eq + 1))});
  });
}

std::string readFlagFile(const char* flag, const std::string& path) {
  try {
    return fsys::readFile(path);
  } catch (const errs::Failure& f) {
    // Names the flag in the error, so the user can tell which argument held the unreadable path.
    errs::raise(errs::Wrap(flag, f.error()));
  }
}

struct Opts : Options {
  std::string daemon, container, name, proto, auth, upstream, errorPage;
  int64_t port = 0;
  bool isPublic = false, tlsVerify = false, upstreamHost = false;
  std::vector<apiclient::ProxyHeader> reqHeaders, respHeaders;
  void bind(flags::FlagSet& fs) {
    fs.stringVar(&daemon, "daemon", "", "daemon whose container to export (username/daemon)");
    fs.stringVar(&container, "container", "", "container name from `halvanectl containers`");
    fs.intVar(&port, "port", 0, "container port to reach");
    fs.stringVar(&name, "name", "", "app name (default: container name)");
    fs.stringVar(&proto, "proto", "http", "protocol: http | tcp | udp");
    fs.boolVar(&isPublic, "public", false, "request a public hostname (http only)");
    fs.stringVar(&auth, "auth", "none", "edge access: none | halvane (require a Halvane sign-in)");
    fs.stringVar(&upstream, "upstream", "",
                 "HTTP Reverse Proxy: the upstream URL (http(s)://host[:port][/prefix]); implies a proxy host on a gateway");
    kvFlag(fs, "request-header", "reverse proxy: set NAME=VALUE on every request (repeatable)", &reqHeaders);
    kvFlag(fs, "response-header", "reverse proxy: set NAME=VALUE on every response (repeatable)", &respHeaders);
    fs.boolVar(&tlsVerify, "upstream-tls-verify", false, "reverse proxy: verify the upstream's TLS certificate (default off)");
    fs.stringVar(&errorPage, "error-page", "", "reverse proxy: HTML file shown on 502/504");
    fs.boolVar(&upstreamHost, "upstream-host", false,
               "reverse proxy: send the upstream's host as Host instead of the visitor's");
  }
};

void run(Env& env, Opts& o) {
  apiclient::PublishingAPI api(env.api());
  apiclient::Export e;
  // Daemon, Public and Auth are set before the two forms part, so they reach the Console in either
  // case.
  e.Daemon = o.daemon;
  e.Public = o.isPublic;
  e.Auth = o.auth;
  if (!o.upstream.empty()) {
    // A proxy has no container whose name could serve as the default, so -name is mandatory here,
    // unlike in the container form.
    if (o.daemon.empty() || o.name.empty()) errs::raise("-daemon and -name are required with -upstream");
    if (!o.container.empty() || o.port != 0) {
      errs::raise("-upstream takes no -container or -port: the proxy host dials the upstream URL");
    }
    // The flag defaults to "http", so only an explicitly different protocol is refused.
    if (o.proto != "http") errs::raise("a reverse proxy is http");
    // The values are matched by position, so their order has to follow the field order of
    // ProxyOptions.
    apiclient::ProxyOptions opts{o.reqHeaders, o.respHeaders, o.tlsVerify, "", o.upstreamHost};
    // The content of the file is sent, not its path. It is read before the request, so an
    // unreadable file stops the command with nothing published.
    if (!o.errorPage.empty()) opts.ErrorPage = readFlagFile("-error-page", o.errorPage);
    // proto, port and kind stay empty: the Console infers a proxy export
    // from the upstream.
    e.Name = o.name;
    e.Upstream = o.upstream;
    e.Proxy = std::move(opts);
    api.AddExport(env.ctx, e);
    writeOut(env.out, fmt::format("reverse proxy: {} on {} as app {}\n", o.upstream, o.daemon, strs::quote(o.name)));
    return;
  }
  // The container form below never reads these options. Refusing them tells the user that they
  // would have had no effect.
  if (!o.reqHeaders.empty() || !o.respHeaders.empty() || !o.errorPage.empty() || o.tlsVerify || o.upstreamHost) {
    errs::raise("the reverse proxy flags need -upstream");
  }
  // Port 0 doubles as "not given", so an explicit -port 0 is treated as a missing flag before
  // requirePort looks at the value.
  requireFlags({{"-daemon", !o.daemon.empty()}, {"-container", !o.container.empty()}, {"-port", o.port != 0}});
  requirePort("-port", o.port);
  // With -container web and no -name the app is called web. The confirmation prints e.Name, so the
  // user sees the name that was really used.
  e.Name = o.name.empty() ? o.container : o.name;
  e.Container = o.container;
  e.Port = o.port;
  e.Proto = o.proto;
  api.AddExport(env.ctx, e);
  writeOut(env.out, fmt::format("exported: {}:{} on {} as app {} ({})\n", o.container, o.port, o.daemon,
                                strs::quote(e.Name), o.proto));
}

}  // namespace

const Command& cmdExportAdd() {
  static const Command c = command<Opts>(
      {.words = {"export", "add"},
       .rows = {{"export add",
                 {"publish a container or host port as an app, or add a reverse-proxy",
                  "app (-daemon -name -port [-container C] [-proto] [-public] [-auth]; -upstream URL for a proxy)"}}},
       .complete = {{"-daemon", "hosts"}, {"-proto", "http|tcp|udp"}, {"-auth", "none|halvane"}}},
      run);
  return c;
}

}  // namespace cli
