// Checks of the names users type for apps, hosts, users and app targets.
// The command line and the tool server both call these, so they accept and
// refuse exactly the same inputs. All functions are pure.
#pragma once

#include <string>
#include <string_view>

namespace names {

// The three parts of an app target "username/daemon/app".
struct Target {
  std::string Username;
  std::string Daemon;
  std::string App;

  bool operator==(const Target&) const = default;
};

// Predicates of the four name grammars (whole text, lower case only):
//   user name    [a-z0-9]{2,32}
//   app name     [a-z0-9]([a-z0-9-]{0,30}[a-z0-9])?
//   host name    [a-z0-9][a-z0-9_-]{0,31}
//   daemon name  [a-z0-9][a-z0-9_-]{0,64}   (as written inside a target)
bool isUsername(std::string_view s);
bool isName(std::string_view s);
bool isHostName(std::string_view s);
bool isDaemonName(std::string_view s);

// The validators throw errs::Failure with a message that quotes the text
// and names the grammar in short form.
void ValidateName(std::string_view s);
void ValidateHostName(std::string_view s);
void ValidateDaemonName(std::string_view s);

// Splits and checks "username/daemon/app"; the parts come back unchanged.
// Throws errs::Failure ("invalid target ...").
Target ParseTarget(std::string_view s);

}  // namespace names
