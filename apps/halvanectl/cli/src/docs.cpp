// The manual page, made from the same descriptors, rows, help texts and
// flag definitions that the usage text and -h print.
#include "cli/docs.h"

#include <fmt/core.h>

#include <ostream>
#include <streambuf>
#include <string>

#include "cli/registry.h"
#include "cli/version.h"
#include "strs/strs.h"

namespace cli {

namespace {

// Flags whose default comes from the environment are documented with the
// built-in default: an empty environment, no output anywhere.
class NullBuf : public std::streambuf {
protected:
  int overflow(int c) override { return c; }
};

// roff: a backslash is \e, a minus sign is \-, and a line must not start
// with a control character.
std::string roff(std::string_view text) {
  std::string out;
  bool lineStart = true;
  for (char c : text) {
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    lineStart = c == '\n';
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

// The -h listing of one flag as a tagged paragraph.
void flagEntry(std::string& out, const flags::FlagDoc& f) {
  out += ".TP\n\\fB\\-" + roff(f.name) + "\\fR";
  if (!f.kind.empty()) out += " \\fI" + roff(f.kind) + "\\fR";
  out += "\n" + roff(f.help);
  if (!f.def.empty()) out += " (default " + roff(f.def) + ")";
  out += "\n";
}

}  // namespace

std::vector<CommandDoc> documentedCommands() {
  static const ctx::Context bg;
  static NullBuf nowhere;
  static std::ostream sink(&nowhere);
  std::vector<CommandDoc> out;
  for (const Command* c : commandTable()) {
    if (c->hidden) continue;
    Env env{bg, sink, sink, 0, 1, [](const char*) { return std::string(); }, systemClock(), nullptr, c, c->words};
    out.push_back({c, c->flagDocs ? c->flagDocs(env) : std::vector<flags::FlagDoc>{}});
  }
  return out;
}

std::string manPage() {
  // The first line tells man which encoding the page is in.
  std::string out = ".\\\" -*- coding: UTF-8 -*-\n";
  out += fmt::format(".TH HALVANECTL 1 \"\" \"halvanectl {}\" \"User Commands\"\n", roff(version()));
  out +=
      ".SH NAME\nhalvanectl \\- manage Halvane from the Console\n"
      ".SH SYNOPSIS\n.B halvanectl\n.I command\n.RI [ flags ]\n"
      ".SH DESCRIPTION\n"
      "halvanectl lists and changes the hosts, apps and publications of a Halvane account through the Console, "
      "serves the account to an AI agent as an MCP tool server, and forwards local ports to remote apps.\n"
      ".PP\n"
      "Flags take one or two dashes; a value follows after a blank or \"=\", and a boolean flag is given by its "
      "name alone or with \"=\". Run \\fBhalvanectl\\fR \\fIcommand\\fR \\fB\\-h\\fR for a command's flags.\n"
      ".SH COMMANDS\n";
  for (const CommandDoc& d : documentedCommands()) {
    const Command& c = *d.cmd;
    std::string words = strs::join(c.words, " ");
    out += ".SS \"" + roff(words) + "\"\n";
    if (!c.aliases.empty()) out += "Also spelled: " + roff(strs::join(c.aliases, ", ")) + ".\n.PP\n";
    for (const UsageRow& r : c.rows) {
      if (r.words != words) out += "\\fB" + roff(r.words) + "\\fR\n.br\n";
      for (const char* line : r.lines) out += roff(line) + "\n";
      out += ".PP\n";
    }
    if (c.help) {
      std::string help = fmt::format(fmt::runtime(c.help), "halvanectl");
      out += ".nf\n" + roff(help) + (help.ends_with('\n') ? "" : "\n") + ".fi\n";
    } else if (c.usage) {
      out += roff(c.usage) + "\n";
    }
    if (!d.flags.empty()) {
      out += ".PP\nFlags:\n";
      for (const flags::FlagDoc& f : d.flags) flagEntry(out, f);
    }
  }
  out += ".SH ENVIRONMENT\n";
  for (const auto& [name, text] : environmentHelp()) out += ".TP\n.B " + name + "\n" + roff(text) + "\n";
  out +=
      ".SH EXIT STATUS\n"
      "0 on success; 1 for any failure without a status of its own; 2 for argument errors and for refusals of "
      "the Console that retrying cannot cure, where a command says so. \\fBdomain verify\\fR documents its own "
      "statuses.\n"
      ".SH FILES\n"
      ".TP\n.I ~/.config/halvane/\nthe stored API token and config.json (see HALVANE_CONFIG_DIR)\n"
      ".TP\n.I ~/.cache/halvane/\nthe update-check stamp and log (see HALVANE_CACHE_DIR)\n";
  return out;
}

}  // namespace cli
