// completion: the shell completion scripts, and the manual page the build
// installs (hidden); both are made from the command table.
#include "cli/command.h"
#include "cli/docs.h"
#include "cli/output.h"

namespace cli {

namespace {

// Exactly one word is accepted, the shell's name. usageError must not return here: the next line
// reads args[0] with no further test.
void script(Env& env, Options& o) {
  if (o.args.size() != 1) usageError(env);
  std::string text = completionScript(o.args[0]);
  // An empty script is how completionScript answers a word it has no script for. Stopping here
  // keeps a blank result from being loaded by the user's shell as if it had worked.
  if (text.empty()) usageError(env);
  writeOut(env.out, text);
}

// Takes Options only to fit the handler's signature; nothing typed after the command changes the
// page.
void man(Env& env, Options&) { writeOut(env.out, manPage()); }

}  // namespace

const Command& cmdCompletion() {
  // Built on the first call and kept for the life of the program, so callers may hold the returned
  // reference.
  static const Command c =
      command<Options>({.words = {"completion"},
                        .local = true,
                        .style = flags::Style::Tolerant,
                        .usage = "usage: halvanectl completion bash|zsh|fish",
                        .help = "usage: {0} completion bash|zsh|fish\n"
                                "\n"
                                "Prints the shell completion script for bash, zsh or fish. Commands and flags\n"
                                "complete from the script itself; host, app, domain, monitor and signal names\n"
                                "are asked of the Console with a short deadline, and nothing is completed\n"
                                "when it does not answer in time. Load it with:\n"
                                "  bash:  source <({0} completion bash)\n"
                                "  zsh:   source <({0} completion zsh)\n"
                                "  fish:  {0} completion fish | source\n",
                        .complete = {{"1", "bash|zsh|fish"}}},
                       script);
  return c;
}

const Command& cmdManPage() {
  static const Command c =
      command<Options>({.words = {"__manpage"}, .local = true, .args = Args::Raw, .hidden = true}, man);
  return c;
}

}  // namespace cli
