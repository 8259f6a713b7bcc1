// The commands that install the halvaned agent on a new machine. They are
// pasted into a root shell on another machine, so every value that goes into
// them is checked against its grammar first: a value that could change what
// the shell runs fails the build of the command instead of being printed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace install {

struct Command {
  std::string flavor;
  std::string summary;
  std::string command;
  std::string privilege;
  std::string root_command;  // left out when empty
};

struct SystemdOpts {
  std::string Daemon;       // the name the machine registers as
  std::string ConsoleHost;  // the Console's host name, without port
  std::string ControlPort;  // the Console's control port
  std::string Token;        // the one-time join token
  std::string Fingerprint;  // the Console CA fingerprint
  bool Gateway = false;
};

// The install through sudo, one flag per line with shell continuations.
std::string Systemd(const SystemdOpts& o);
// The same without sudo, for a session that is already root.
std::string SystemdRoot(const SystemdOpts& o);
// Systemd with the gateway role.
std::string SystemdGateway(SystemdOpts o);
// Both flavors, plain first.
std::vector<Command> Flavors(const SystemdOpts& o);

// The checks Systemd applies, one per value; each throws errs::Failure
// naming the value when it is empty or could be read by the shell as more
// than one plain word. The Console values can be checked before a token is
// minted, so a bad one never spends a token.
void checkConsoleHost(std::string_view host);
void checkControlPort(std::string_view port);
void checkFingerprint(std::string_view fingerprint);
void checkDaemon(std::string_view daemon);
void checkToken(std::string_view token);

}  // namespace install
