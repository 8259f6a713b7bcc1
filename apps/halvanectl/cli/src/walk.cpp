#include "walk.h"

#include <algorithm>
#include <sstream>

#include "cli/output.h"
#include "cli/registry.h"
#include "cli/usage.h"
#include "flags/flagset.h"
#include "strs/strs.h"

namespace cli {

namespace {

bool startsWith(const std::vector<std::string>& words, const std::vector<std::string>& prefix) {
  return words.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), words.begin());
}

// The command whose words are prefix plus word (or an alias of its last
// word), or null.
const Command* findCommand(const std::vector<std::string>& prefix, const std::string& word) {
  for (const Command* c : commandTable()) {
    if (c->words.size() != prefix.size() + 1 || !startsWith(c->words, prefix)) continue;
    if (c->words.back() == word) return c;
    if (std::find(c->aliases.begin(), c->aliases.end(), word) != c->aliases.end()) return c;
  }
  return nullptr;
}

const Group* findGroup(const std::vector<std::string>& words) {
  for (const Group& g : groupTable()) {
    if (g.words == words) return &g;
  }
  return nullptr;
}

// Optimal string alignment distance: insertions, deletions, substitutions
// and swaps of two neighbouring characters each cost one.
size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// The words that may follow prefix, in table order, each once: the next
// word of every visible command and group under it, and aliases.
std::vector<std::string> nextWords(const std::vector<std::string>& prefix) {
  std::vector<std::string> out;
  auto add = [&out](const std::string& w) {
    if (std::find(out.begin(), out.end(), w) == out.end()) out.push_back(w);
  };
  for (const Command* c : commandTable()) {
    if (c->hidden || c->words.size() <= prefix.size() || !startsWith(c->words, prefix)) continue;
    add(c->words[prefix.size()]);
    if (c->words.size() == prefix.size() + 1) {
      for (const std::string& a : c->aliases) add(a);
    }
  }
  for (const Group& g : groupTable()) {
    if (g.words.size() > prefix.size() && startsWith(g.words, prefix)) add(g.words[prefix.size()]);
  }
  return out;
}

// A usage row covers a command when it has as many words and each of the
// command's words is one of the row's "a|b" choices ("user add|list|rm"
// covers "user list").
bool covers(const UsageRow& row, const Command& c) {
  std::vector<std::string> parts = strs::split(row.words, " ");
  if (parts.size() != c.words.size()) return false;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::vector<std::string> choices = strs::split(parts[i], "|");
    if (std::find(choices.begin(), choices.end(), c.words[i]) == choices.end()) return false;
  }
  return true;
}

// The usage rows that describe c: its own, or a sibling's row that names
// it among its choices.
std::vector<const UsageRow*> rowsOf(const Command& c) {
  std::vector<const UsageRow*> out;
  for (const UsageRow& r : c.rows) out.push_back(&r);
  if (!out.empty()) return out;
  for (const Command* other : commandTable()) {
    for (const UsageRow& r : other->rows) {
      if (covers(r, c)) out.push_back(&r);
    }
  }
  return out;
}

}  // namespace

Walk walk(const std::vector<std::string>& args, size_t from) {
  Walk w;
  size_t i = from;
  for (; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (const Command* c = findCommand(w.words, word)) {
      // A command may have sub-commands of its own ("gateway web" and
      // "gateway web on").
      if (i + 1 < args.size()) {
        std::vector<std::string> deeper = w.words;
        deeper.push_back(c->words.back());
        if (findCommand(deeper, args[i + 1])) {
          w.words = std::move(deeper);
          continue;
        }
      }
      w.words.push_back(word);
      w.cmd = c;
      w.next = i + 1;
      return w;
    }
    std::vector<std::string> prefix = w.words;
    prefix.push_back(word);
    const Group* g = findGroup(prefix);
    if (!g) break;
    w.group = g;
    w.words = std::move(prefix);
  }
  w.next = i;
  return w;
}

bool asksForHelp(const std::vector<std::string>& args, size_t i) {
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") return false;
    if (a == "-h" || a == "-help" || a == "--help") return true;
  }
  return false;
}

std::string didYouMean(const std::vector<std::string>& prefix, std::string_view typed) {
  std::vector<std::string> candidates = nextWords(prefix);
  const std::string* best = nullptr;
  size_t bestDistance = 3;
  for (const std::string& c : candidates) {
    size_t d = editDistance(typed, c);
    // A distance as long as the word itself would suggest anything short.
    if (d < bestDistance && d < typed.size()) {
      best = &c;
      bestDistance = d;
    }
  }
  if (!best && !typed.empty()) {
    for (const std::string& c : candidates) {
      if (!c.starts_with(typed)) continue;
      if (best) return "";  // not a unique prefix
      best = &c;
    }
  }
  if (!best) return "";
  std::vector<std::string> words = prefix;
  words.push_back(*best);
  return "\ndid you mean: halvanectl " + strs::join(words, " ") + "?";
}

void groupHelp(Env& env, const std::vector<std::string>& words) {
  std::string name = strs::join(words, " ");
  std::string text = "usage: halvanectl " + name + " <command> [flags]\n\ncommands:\n";
  for (const Command* c : commandTable()) {
    if (c->hidden || !startsWith(c->words, words)) continue;
    for (const UsageRow& r : c->rows) appendUsageRow(text, r);
  }
  text += "\nrun \"halvanectl help " + name + " <command>\" for one command's flags\n";
  writeOut(env.out, text);
}

void commandHelp(Env& env, const Command& cmd) {
  if (cmd.args != Args::Raw) {
    // What -h shows, exactly as the command's own flag set prints it.
    env.cmd = &cmd;
    cmd.invoke(env, {"-h"});
    return;
  }
  std::string text = cmd.usage ? cmd.usage : "usage: halvanectl " + strs::join(cmd.words, " ") + (cmd.json ? " [-json]" : "");
  text += "\n";
  std::vector<const UsageRow*> rows = rowsOf(cmd);
  if (!rows.empty()) text += "\n";
  for (const UsageRow* r : rows) appendUsageRow(text, *r);
  if (cmd.json) {
    Options o;
    std::ostringstream listing;
    flags::FlagSet fs(strs::join(cmd.words, " "), cmd.style, &listing);
    fs.boolVar(&o.json, "json", false, cmd.json);
    fs.printDefaults();
    text += "\n" + listing.str();
  }
  writeOut(env.out, text);
}

}  // namespace cli
