/*
 * Turns a set of options into a shell command that fetches the install script with curl and pipes
 * it to sh. The public builders all end in build, which runs every check before it formats
 * anything, so a bad value throws and no partial command is returned. The checks accept values by
 * listing the characters allowed, together with limits on length and on the first character.
 */
#include "install/install.h"

#include <fmt/core.h>

#include "errs/error.h"
#include "strs/strs.h"

namespace install {

namespace {

bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool allOf(std::string_view s, std::string_view extra) {
  for (char c : s) {
    if (!alnum(c) && extra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

// Does not return, and the checks rely on that: code after a call may take the tested condition as
// met.
[[noreturn]] void unsafe(std::string_view what, std::string_view value, std::string_view rule) {
  errs::raisef("the Console returned {} {}, which is not safe to put in a shell command ({}); "
               "refusing to build an install command from it",
               what, strs::quote(value), rule);
}

bool isIPv6Literal(std::string_view h) { return h.find(':') != std::string_view::npos; }

// The host as it appears in a URL or a host:port pair.
std::string urlHost(std::string_view h) {
  // The brackets keep the address's colons apart from the port: ::1 with port 8443 becomes
  // [::1]:8443.
  if (isIPv6Literal(h)) return fmt::format("[{}]", h);
  return std::string(h);
}

std::string build(const SystemdOpts& o, bool sudo) {
  checkConsoleHost(o.ConsoleHost);
  checkControlPort(o.ControlPort);
  checkDaemon(o.Daemon);
  checkToken(o.Token);
  checkFingerprint(o.Fingerprint);
  std::string host = urlHost(o.ConsoleHost);
  std::string s = fmt::format("curl -fsSL https://{}/install.sh | {}sh -s -- --system \\\n", host, sudo ? "sudo " : "");
  s += fmt::format("  --console {}:{} \\\n", host, o.ControlPort);
  s += fmt::format("  --name {} \\\n", o.Daemon);
  s += fmt::format("  --token {} \\\n", o.Token);
  // Each line but the last ends in a backslash and a newline. This one may be the last, so the
  // gateway flag brings its own continuation.
  s += fmt::format("  --ca-fingerprint {}", o.Fingerprint);
  if (o.Gateway) s += " \\\n  --gateway";
  return s;
}

}  // namespace

void checkConsoleHost(std::string_view h) {
  const char* rule = "a host name of letters, digits, dots and hyphens, or an IP address";
  if (h.empty() || h.size() > 253 || h.front() == '-' || h.front() == '.') unsafe("the Console host", h, rule);
  if (isIPv6Literal(h)) {
    for (char c : h) {
      bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      // Dots are let through for addresses with an IPv4 tail, such as ::ffff:10.0.0.1.
      if (!hex && c != ':' && c != '.') unsafe("the Console host", h, rule);
    }
    return;
  }
  if (!allOf(h, ".-")) unsafe("the Console host", h, rule);
}

void checkControlPort(std::string_view p) {
  const char* rule = "a port number from 1 to 65535";
  // At most five digits keeps v under 100000, so the sum cannot overflow; 70000 gets past this
  // line and fails the range test below.
  if (p.empty() || p.size() > 5) unsafe("the control port", p, rule);
  long v = 0;
  for (char c : p) {
    if (c < '0' || c > '9') unsafe("the control port", p, rule);
    v = v * 10 + (c - '0');
  }
  if (v < 1 || v > 65535) unsafe("the control port", p, rule);
}

void checkFingerprint(std::string_view f) {
  const char* rule = "letters, digits and : + / = . _ -";
  // A leading hyphen is refused because the value follows a flag and could be read as another
  // option.
  if (f.empty() || f.size() > 512 || f.front() == '-' || !allOf(f, ":+/=._-")) {
    unsafe("the CA fingerprint", f, rule);
  }
}

void checkDaemon(std::string_view d) {
  const char* rule = "a letter or digit, then letters, digits, '.', '_' and '-', at most 128 characters";
  // Requiring a letter or digit first also rules out a leading hyphen or dot.
  if (d.empty() || d.size() > 128 || !alnum(d.front()) || !allOf(d, "._-")) unsafe("the host name", d, rule);
}

void checkToken(std::string_view t) {
  const char* rule = "letters, digits and . _ ~ + / = : -";
  if (t.empty() || t.size() > 4096 || t.front() == '-' || !allOf(t, "._~+/=:-")) unsafe("a join token", t, rule);
}

std::string Systemd(const SystemdOpts& o) { return build(o, true); }

std::string SystemdRoot(const SystemdOpts& o) { return build(o, false); }

// Takes its options by value, so setting the flag leaves the caller's copy alone.
std::string SystemdGateway(SystemdOpts o) {
  o.Gateway = true;
  return Systemd(o);
}

std::vector<Command> Flavors(const SystemdOpts& o) {
  // Both copies set Gateway themselves, so the caller's value has no effect here.
  SystemdOpts plain = o;
  plain.Gateway = false;
  SystemdOpts gw = o;
  gw.Gateway = true;
  return {
      Command{"systemd",
              "Installs halvaned as a systemd service under the unprivileged halvd user; discovers the machine's "
              "containers when it has Docker. Needs root on the target.",
              Systemd(plain), "root", SystemdRoot(plain)},
      Command{"systemd-gateway",
              "Same install with the gateway role: this host publishes other hosts' apps on its own ports, any port "
              "including those below 1024. Needs root on the target.",
              Systemd(gw), "root", SystemdRoot(gw)},
  };
}

}  // namespace install
