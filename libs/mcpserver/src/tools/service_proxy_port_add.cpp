// service_proxy_port_add: a private local port on one host that reaches an
// app on another.
#include <fmt/core.h>

#include <charconv>

#include "apiclient/publishing.h"
#include "publish.h"
#include "strs/strs.h"
#include "tool.h"

namespace mcpserver {

namespace {

// All four values arrive as plain text. An omitted proto is an empty string, which requireRawProto
// deals with.
struct proxyPortAddIn {
  std::string daemon, listen, target, proto;
  static auto jsonFields() {
    using F = jsonio::Fields<proxyPortAddIn>;
    return std::make_tuple(
        F::req("daemon", &proxyPortAddIn::daemon, "the host that opens the local port, fully qualified 'username/daemon'"),
        F::req("listen", &proxyPortAddIn::listen,
               "host:port to listen on, on that host, for example '127.0.0.1:5432'; the port must be above 1023"),
        F::req("target", &proxyPortAddIn::target, "the app to reach, 'username/daemon/app' from service_list"),
        F::omit("proto", &proxyPortAddIn::proto, "tcp (default) or udp").withEnum(rawProtos));
  }
};

// Carries the cleaned values that were sent to the Console rather than the raw input, so the
// caller can reuse them as they stand.
struct proxyPortAddOut : Outcome {
  std::string daemon, listen, target, proto;
  proxyPortRemoveArgs remove_args;
  static auto jsonFields() {
    using F = jsonio::Fields<proxyPortAddOut>;
    return std::tuple_cat(
        std::make_tuple(F::req("daemon", &proxyPortAddOut::daemon), F::req("listen", &proxyPortAddOut::listen),
                        F::req("target", &proxyPortAddOut::target), F::req("proto", &proxyPortAddOut::proto),
                        F::req("remove_args", &proxyPortAddOut::remove_args,
                               "pass verbatim to service_proxy_port_remove")),
        outcomeFields<proxyPortAddOut>());
  }
};

constexpr const char* kProxyPortAddText =
    "Opens a local port on one host that transparently reaches an app on another host; nothing becomes public. "
    "Example: a process on alice/laptop reaches the database app alice/vm1/pg through a proxy port on alice/laptop "
    "listening on 127.0.0.1:5432. listen must be host:port with a port above 1023, because the agent runs "
    "unprivileged and can never bind a low port. Listen on 127.0.0.1 unless other machines on that host's network "
    "should reach it.";

// Why listen is not a usable host:port, or "" when it is. The split is at
// the first ":", so a bracketed IPv6 form has no port number.
std::string listenProblem(const std::string& listen) {
  size_t colon = listen.find(':');
  // Refuses a missing colon, an empty host such as ":5432" and an empty port such as "localhost:".
  // The npos test must come first, because npos + 1 wraps round to 0.
  if (colon == std::string::npos || colon == 0 || colon + 1 == listen.size()) {
    return fmt::format("listen {} is not host:port", strs::quote(listen));
  }
  // This is a view into listen, not a copy, and so is number below; both are used within this call
  // while listen is alive.
  std::string_view rest = std::string_view(listen).substr(colon + 1);
  size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  // A bracketed IPv6 address ends here: in "[::1]:5432" the first colon is at index 1, so the rest
  // starts with another colon and no digit is counted.
  if (digits == 0) return fmt::format("listen {} has no port number", strs::quote(listen));
  std::string_view number = rest.substr(0, digits);
  int64_t port = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), port);
  // The error code has to be checked as well as the range: when the digits overflow, from_chars
  // leaves port at 0. The message then prints the digits as typed instead of that 0. Ports 1024
  // and 65535 are accepted, 1023 and 65536 are not.
  if (ec != std::errc() || port < 1024 || port > 65535) {
    return fmt::format(
        "listen port {} is not usable: the Halvane agent runs unprivileged, so the port must be between 1024 and 65535",
        ec == std::errc() ? std::to_string(port) : std::string(number));
  }
  return "";
}

// Every check runs before the Console is called, so a refused argument leaves nothing half done.
// From here on the values returned by the helpers are used, not the raw input.
proxyPortAddOut proxyPortAdd(const call& cl, const proxyPortAddIn& in) {
  std::string daemon = requireHost(cl, in.daemon, "alice/laptop");
  std::string target = requireTarget(cl, in.target);
  std::string listen(strs::trim(in.listen));
  // listenProblem returns a reason, not a flag, and that text becomes the error message; an empty
  // reason means the address can be used.
  if (std::string why = listenProblem(listen); !why.empty()) {
    cl.fail(why,
            "pass host:port with a port above 1023, for example '127.0.0.1:5432'. The Halvane agent is unprivileged "
            "and cannot bind ports below 1024");
  }
  std::string proto = requireRawProto(cl, in.proto);
  // The protocol goes before the target in this call. All four values are strings, so the compiler
  // would not notice if two were swapped.
  cl.console([&] { apiclient::PublishingAPI(cl.api()).AddProxyPort(cl.ctx, daemon, listen, proto, target); });

  proxyPortAddOut out;
  out.daemon = daemon;
  out.listen = listen;
  out.target = target;
  out.proto = proto;
  // The three values line up with the daemon, listen and confirm inputs of
  // service_proxy_port_remove, so the caller can undo the change by passing the object on
  // unchanged.
  out.remove_args = proxyPortRemoveArgs{daemon, listen, true};
  out.summary = fmt::format("Host {} now listens on {} and forwards to {}.", daemon, listen, target);
  std::string hostPart = listen.substr(0, listen.find(':'));
  out.next_steps = {
      fmt::format("On {}, connect to {} as if the service were local (for example: curl http://{}/ or psql -h {}).",
                  daemon, listen, listen, hostPart),
      "Call service_list with kind \"proxy_ports\" to confirm the host applied it.",
      "To undo this, pass remove_args verbatim to service_proxy_port_remove."};
  return out;
}

}  // namespace

const toolSpec& serviceProxyPortAddTool() {
  // The spec is marked idempotent but not destructive, unlike that of the matching remove tool. It
  // is built once, on the first call, and shared afterwards.
  static const toolSpec t =
      bindTool<proxyPortAddIn, proxyPortAddOut>({.name = "service_proxy_port_add",
                                                 .title = "Open a private local port to another host's app",
                                                 .hints = hint::idempotent,
                                                 .scope = "services:manage",
                                                 .text = kProxyPortAddText},
                                                proxyPortAdd);
  return t;
}

}  // namespace mcpserver
