// Where the words of a command line lead in the command table, read
// without a Console: the dispatcher runs what they select, and help and
// suggestions come from the same walk, so they can never disagree.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

namespace cli {

struct Walk {
  const Command* cmd = nullptr;  // the command the words select
  const Group* group = nullptr;  // else the last group they entered
  std::vector<std::string> words;  // the words matched (an alias as typed)
  // With cmd: the index of its first argument. Otherwise the index of the
  // word that matched nothing, or the number of words when they ran out.
  size_t next = 0;
};
Walk walk(const std::vector<std::string>& args, size_t from = 0);

// "-h", "-help" or "--help" among args from index i, before a "--".
bool asksForHelp(const std::vector<std::string>& args, size_t i);

// The line "did you mean: halvanectl <words>?" naming the word of the
// table nearest to typed among those that may follow prefix, with a
// leading line feed; "" when none is close.
std::string didYouMean(const std::vector<std::string>& prefix, std::string_view typed);

// Help for what a walk found, written to env.out: a group's commands with
// their descriptions, or a command's usage. A command that parses flags
// shows what -h shows, in its own style (env.err takes the flag listing).
void groupHelp(Env& env, const std::vector<std::string>& words);
void commandHelp(Env& env, const Command& cmd);

}  // namespace cli
