// Texts generated from the command table: shell completion scripts and the
// manual page. Both read the same descriptors and flag definitions as the
// usage text and -h, so nothing is listed twice.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/command.h"

namespace cli {

// A visible command with its flags as -h lists them, resolved in an empty
// environment so the generated texts do not depend on who builds them.
struct CommandDoc {
  const Command* cmd;
  std::vector<flags::FlagDoc> flags;
};
std::vector<CommandDoc> documentedCommands();

// The completion script for "bash", "zsh" or "fish"; "" for another shell.
std::string completionScript(std::string_view shell);

// halvanectl(1) in roff.
std::string manPage();

// The environment variables of the usage text: name and description.
std::vector<std::pair<std::string, std::string>> environmentHelp();

}  // namespace cli
