// host_enroll: a one-time join token and the install commands for a new
// machine.
#include <fmt/core.h>

#include <algorithm>

#include "apiclient/client.h"
#include "apiclient/inventory.h"
#include "apiclient/publishing.h"
#include "install/install.h"
#include "names/names.h"
#include "strs/strs.h"
#include "tool.h"
#include "views.h"

namespace mcpserver {

namespace {

using apiclient::Daemon;

// Turns a short machine name into a one-time join token and the shell commands that install the
// agent with it. Control runs in one line through hostEnroll: check the caller's input, fetch and
// check the Console's own values, mint the token, then build the commands and pick the requested
// flavors. That order matters, because minting is the step that changes something on the Console
// and whatever can be refused is refused before it. The helpers above hostEnroll normalise the
// flavor and produce the warning about a Console address that a remote machine may not reach.
struct hostEnrollIn {
  std::string host_name, flavor, username;
  // Zero doubles as "not given": it passes the negative check and goes into the token request
  // unchanged.
  int64_t ttl_seconds = 0;
  static auto jsonFields() {
    using F = jsonio::Fields<hostEnrollIn>;
    return std::make_tuple(
        F::req("host_name", &hostEnrollIn::host_name,
               "short machine name, lowercase letters digits hyphens and underscores, for example 'vm1'; NOT the "
               "username/daemon form"),
        F::omit("flavor", &hostEnrollIn::flavor, "install flavor: systemd (default), systemd-gateway, or all")
            .withEnum(enrollFlavors),
        F::omit(
            "username", &hostEnrollIn::username,
            "account to enroll under; leave empty to use the token's own account (operator credentials must set it)"),
        F::omit("ttl_seconds", &hostEnrollIn::ttl_seconds,
                "how long the join token stays valid, in seconds; empty uses the Console default (about one hour)"));
  }
};

// One install command as the caller sees it. hostEnroll fills it by position, and the members are
// all strings, so reordering them here without changing that call would still compile and would
// put values under the wrong keys.
struct commandView {
  std::string flavor, summary, command, privilege, root_command;
  static auto jsonFields() {
    using F = jsonio::Fields<commandView>;
    return std::make_tuple(F::req("flavor", &commandView::flavor), F::req("summary", &commandView::summary),
                           F::req("command", &commandView::command), F::req("privilege", &commandView::privilege),
                           F::omit("root_command", &commandView::root_command));
  }
};

// The reply of a successful enrollment. The token is in join_token and again inside the text of
// each command, so hiding or logging only one of the two does not keep it secret. daemon is the
// qualified name for later tool calls, while stored_name is the part the install command is built
// with.
struct hostEnrollOut : Outcome {
  std::string daemon, stored_name, join_token, ca_fingerprint, console_host;
  std::vector<commandView> commands;
  std::string verify_with;
  static auto jsonFields() {
    using F = jsonio::Fields<hostEnrollOut>;
    return std::tuple_cat(
        std::make_tuple(
            F::req(
                "daemon", &hostEnrollOut::daemon,
                "the fully qualified host name the token binds, 'username/daemon'; use THIS value in every later call"),
            F::req("stored_name", &hostEnrollOut::stored_name,
                   "the account-scoped name the Console derived, without the username/ prefix; it is what the machine "
                   "registers as and what the systemd unit is named after"),
            F::req("join_token", &hostEnrollOut::join_token,
                   "one-time secret already embedded in the install commands; treat it as a credential"),
            F::req("ca_fingerprint", &hostEnrollOut::ca_fingerprint,
                   "Console CA fingerprint the agent pins; already embedded in the commands"),
            F::req("console_host", &hostEnrollOut::console_host,
                   "Console control endpoint host:port the machine connects out to"),
            F::req("commands", &hostEnrollOut::commands,
                   "one entry per install flavor: flavor, summary, and the exact shell command to run ON the machine. "
                   "\"privilege\" says what the runner needs there (always \"root\"); \"root_command\" is the same "
                   "install without sudo for a session that is already root"),
            F::req("verify_with", &hostEnrollOut::verify_with, "how to confirm enrollment actually worked")),
        outcomeFields<hostEnrollOut>());
  }
};

// The flavor names in this text, the enum on the flavor field and the cases in flavorNames
// describe the same choice, so a new flavor has to be added to all of them.
constexpr const char* kHostEnrollText =
    "Enrolls a new machine: returns a ONE-TIME join token, the Console CA fingerprint and the ready-to-run install "
    "command. It does not touch the machine: you must run the command ON the target yourself (over SSH, 'limactl "
    "shell', a cloud-init script). The command needs only outbound internet access: no inbound port, no public IP, no "
    "port forwarding. Flavors: \"systemd\" (the default) installs halvaned as a systemd service under an unprivileged "
    "system user and discovers Docker containers when the machine has Docker; \"systemd-gateway\" adds the gateway "
    "role, which lets the host publish other hosts' apps on its own ports, any port including those below 1024 (the "
    "unit is granted exactly CAP_NET_BIND_SERVICE); \"all\" returns both. There is no container flavor: the daemon "
    "never runs inside a container (the docker-run install was retired in v0.12.0). Every flavor needs root: the "
    "command pipes to 'sudo sh'; a session that is already root uses \"root_command\", since many minimal images have "
    "no sudo. Without root the installer refuses cleanly, changes nothing and prints the exact line to re-run, so a "
    "failed attempt never half-installs or burns the token. Over SSH, sudo cannot ask for a password without a "
    "terminal: use 'ssh -t', a NOPASSWD rule or a root login (a password prompt without a terminal fails with \"sudo: "
    "no tty present\"; 'ssh -t' also makes the installer's \"existing installation found\" prompt interactive). If "
    "you have no root there, hand the command to the user verbatim and say what it does: it installs a boot-started "
    "systemd unit under the unprivileged halvd account with read access to the Docker socket ('--no-docker' declines "
    "that part). host_name is the SHORT name (vm1); the Console derives the stored name (usually "
    "\"<username>-<host_name>\") and returns the \"daemon\" value to use from then on: never invent it. The token is "
    "single-use and short-lived: call again for a fresh one. Only host_list showing online: true proves the "
    "enrollment worked.";

// Maps the flavor argument to the install flavors to return, in the order they will be listed.
// Case and surrounding spaces do not matter: " ALL " becomes "all" and yields systemd followed by
// systemd-gateway. An empty value means systemd, and "gateway" is accepted as a short form of
// systemd-gateway.
std::vector<std::string> flavorNames(const call& cl, std::string_view flavor) {
  std::string f = strs::toLower(strs::trim(flavor));
  if (f.empty() || f == "systemd") return {"systemd"};
  if (f == "systemd-gateway" || f == "gateway") return {"systemd-gateway"};
  if (f == "all") return {"systemd", "systemd-gateway"};
  // cl.fail has to leave by throwing, since there is no return value after it. The message quotes
  // the flavor as the caller wrote it, not the lowercased copy.
  cl.fail(fmt::format("unknown flavor {}", strs::quote(flavor)), "use one of: systemd, systemd-gateway, all");
}

// Warns but does not refuse: a private Console address is fine for a machine on the same network,
// and the target's network is not known here. Any other address gives an empty list.
std::vector<std::string> enrollWarnings(const std::string& consoleHost) {
  if (!privateHost(consoleHost)) return {};
  return {fmt::format(
      "this MCP server talks to the Console at {}, which is loopback or a private address. The install command "
      "embeds it, so it only works on a machine that can reach that address (the Console's own machine, or the same "
      "private network). Set HALVANE_CONSOLE to an address the target machine can reach before enrolling a remote "
      "host.",
      strs::quote(consoleHost))};
}

hostEnrollOut hostEnroll(const call& cl, const hostEnrollIn& in) {
  std::string name(strs::trim(in.host_name));
  // Tested ahead of the general name check so that "alice/vm1", the form the other tools take,
  // gets an answer about the prefix instead of a general complaint about characters.
  if (name.find('/') != std::string::npos) {
    cl.fail(fmt::format("host_name {} must be the SHORT machine name, without a username prefix.", strs::quote(name)),
            "pass just the machine name (for example 'vm1'); the Console derives the account-scoped name and returns "
            "it as \"daemon\"");
  }
  // capture hands back the validator's exception as a value that is true on failure. Its message
  // becomes the first half of the error and the advice is added as the second.
  if (errs::Error e = errs::capture([&] { names::ValidateHostName(name); })) {
    cl.fail(
        e.message(),
        "use lowercase letters, digits, hyphens and underscores, starting with a letter or digit, for example 'vm1'");
  }
  // Resolved here and not where it is used, so that an unknown flavor ends the call before a token
  // has been minted.
  std::vector<std::string> wanted = flavorNames(cl, in.flavor);
  if (in.ttl_seconds < 0) {
    cl.fail(fmt::format("ttl_seconds {} is negative.", in.ttl_seconds),
            "leave ttl_seconds out for the Console's default, or pass a positive number of seconds such as 3600");
  }
  // Supplies the control port and the CA fingerprint, which are embedded in the install commands
  // and repeated in the reply.
  apiclient::Info info = cl.console([&] { return cl.s.info(cl.ctx); });
  std::string consoleHost;
  // The host comes from the base URL this server itself uses, so the machine is told to connect to
  // the same Console host. A URL that does not parse is a configuration problem, hence advice
  // about the environment variable and not about the call's arguments.
  if (errs::Error e = errs::capture([&] { consoleHost = cl.api().BaseHost(); })) {
    cl.fail("the configured Console base URL does not parse: " + e.message(),
            "set HALVANE_CONSOLE to the Console's full URL, for example https://console.halvane.net, and restart this "
            "MCP server");
  }
  // The Console's own values go into a command another machine runs as
  // root; check them before a token is spent on a command we would refuse.
  cl.console([&] {
    install::checkConsoleHost(consoleHost);
    install::checkControlPort(info.ControlPort);
    install::checkFingerprint(info.CAFingerprint);
  });

  apiclient::TokenRequest req;
  // An empty username is passed on as it is; per the field's description it stands for the token's
  // own account.
  req.Username = std::string(strs::trim(in.username));
  req.Daemon = name;
  req.TTLSeconds = in.ttl_seconds;
  // From this line on a live token exists. A new check that can refuse the call belongs above it,
  // or a failed call would leave an unused token behind.
  apiclient::TokenResult tok = cl.console([&] { return apiclient::PublishingAPI(cl.api()).NewToken(cl.ctx, req); });
  // Falls back to the requested short name when the reply does not name the host, so that the
  // qualified and stored names below are not built from an empty string.
  if (tok.Daemon.empty()) tok.Daemon = name;
  std::string qualified = cl.console([&] { return cl.s.qualify(cl.ctx, in.username, tok.Daemon); });

  // A qualified reply names the stored name after the username.
  std::string stored = shortName(tok.Daemon);
  // Filled by position. stored and consoleHost are both plain strings, so swapping them would
  // compile and produce a command with the two mixed up.
  install::SystemdOpts opts{stored, consoleHost, info.ControlPort, tok.Token, info.CAFingerprint, false};
  // Builds the commands for all flavors at once; the loop below selects from them.
  std::vector<install::Command> all = cl.console([&] { return install::Flavors(opts); });

  hostEnrollOut out;
  out.daemon = qualified;
  out.stored_name = stored;
  out.join_token = tok.Token;
  out.ca_fingerprint = info.CAFingerprint;
  out.console_host = consoleHost + ":" + std::string(info.ControlPort);
  // The outer loop runs over the wanted flavors, so the reply follows their order and not that of
  // install::Flavors. With "all", commands[0] is therefore the systemd entry, and the first next
  // step refers to exactly that entry.
  for (const std::string& w : wanted) {
    for (const auto& cmd : all) {
      if (cmd.flavor == w)
        out.commands.push_back(commandView{cmd.flavor, cmd.summary, cmd.command, cmd.privilege, cmd.root_command});
    }
  }
  // Uses the qualified name, because that is the value host_list shows in its daemon field.
  out.verify_with = fmt::format("call host_list and look for daemon {} with online: true", strs::quote(qualified));
  out.summary = fmt::format(
      "Minted a one-time join token for host {}. Nothing has been installed yet: the command still has to run on the "
      "machine.",
      strs::quote(qualified));
  out.next_steps = {
      "Run the command from commands[0].command ON the target machine (for example: ssh <host> '<command>', or "
      "limactl shell <vm> -- <command>).",
      fmt::format("Then call host_list and wait until daemon {} reports online: true; this normally takes under 10 "
                  "seconds.",
                  strs::quote(qualified)),
      "Then call service_list (kind \"candidates\") to see what that host can publish, and service_export_add to "
      "publish one.",
      "The install needs root ON THE TARGET: the command already pipes to `sudo sh`. If your session there is already "
      "root, run that entry's root_command instead (minimal images often have no sudo). Over SSH use `ssh -t` or a "
      "NOPASSWD rule, since sudo cannot prompt for a password without a terminal. With no root at all, hand the "
      "command to someone who has it rather than improvising: it refuses to half-install and prints the exact line to "
      "re-run."};
  // The warnings depend only on the address embedded in the commands, so they accompany a complete
  // reply and do not hold it back.
  out.warnings = enrollWarnings(consoleHost);
  return out;
}

}  // namespace

const toolSpec& hostEnrollTool() {
  // Marked neither read-only nor idempotent, since each successful call mints another token. The
  // text is a string literal, so its pointer stays valid without a separate static string.
  static const toolSpec t = bindTool<hostEnrollIn, hostEnrollOut>({.name = "host_enroll",
                                                                   .title = "Enroll a new machine",
                                                                   .hints = hint::openWorld,
                                                                   .scope = "hosts:manage",
                                                                   .text = kHostEnrollText},
                                                                  hostEnroll);
  return t;
}

}  // namespace mcpserver
