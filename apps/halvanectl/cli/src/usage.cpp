/*
 * Renders the program's main help text and hands out the environment variable descriptions as
 * data. The text is put together once from the usage rows of the command table followed by the
 * kEnvironment entries, and both kinds go through appendEntry so that their columns line up. Group
 * and command help add their own rows with appendUsageRow, which shares that layout.
 */
#include "cli/usage.h"

#include <string>

#include "cli/docs.h"
#include "cli/registry.h"

namespace cli {

namespace {

struct Entry {
  const char* words;
  // Unused slots are null, and readers stop at the first null, so the lines must fill from the
  // front.
  const char* lines[3];
};

// Each entry: two spaces, the words padded to 26 columns, the description;
// further description lines are indented by 28 spaces.
const Entry kEnvironment[] = {
    {"HALVANE_CONSOLE", {"the Console API base URL; wins over the stored Console", "(default: the production Console; http://127.0.0.1:8080 for a dev build)"}},
    {"HALVANE_TOKEN", {"the API token (falls back to CONSOLE_TOKEN); wins over the stored token"}},
    {"HALVANE_CONFIG_DIR", {"where the token and settings live (default ~/.config/halvane)"}},
    {"HALVANE_CACHE_DIR", {"where the update-check stamp and log live (default ~/.cache/halvane)"}},
    {"HALVANE_NO_UPDATE_CHECK", {"set to anything to disable the daily update check"}},
};

void appendEntry(std::string& out, std::string_view words, const char* const* lines, size_t n) {
  out += "  ";
  out += words;
  // HALVANE_CONSOLE has 15 characters and gets 11 spaces; words of 26 or more get one space, so
  // they never run into the description.
  out += std::string(words.size() < 26 ? 26 - words.size() : 1, ' ');
  for (size_t i = 0; i < n && lines[i]; ++i) {
    if (i > 0) out += std::string(28, ' ');
    out += lines[i];
    out += '\n';
  }
}

std::string build() {
  std::string out =
      "halvanectl: manage Halvane from the Console\n"
      "\n"
      "usage: halvanectl <command> [flags]\n"
      "\n"
      "commands:\n";
  for (const Command* c : commandTable()) {
    for (const UsageRow& r : c->rows) appendUsageRow(out, r);
  }
  out += "\nenvironment:\n";
  for (const Entry& e : kEnvironment) appendEntry(out, e.words, e.lines, 3);
  return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> environmentHelp() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Entry& e : kEnvironment) {
    std::string text;
    for (const char* line : e.lines) {
      if (!line) break;
      if (!text.empty()) text += ' ';
      text += line;
    }
    out.emplace_back(e.words, text);
  }
  return out;
}

void appendUsageRow(std::string& out, const UsageRow& row) {
  appendEntry(out, row.words, row.lines.data(), row.lines.size());
}

const std::string& usageText() {
  // Built on the first call and kept, so the returned reference stays valid.
  static const std::string text = build();
  return text;
}

}  // namespace cli
