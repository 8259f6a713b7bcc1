#include "cmd/portforward/pairs.h"

#include <algorithm>

#include <fmt/format.h>

#include "errs/error.h"
#include "strs/strs.h"

namespace cli::portforward {

namespace {

constexpr std::string_view kUDP = "/udp";

// A pair's local side from what was typed: the address, and whether it
// ends in /udp. A bare port listens on loopback; a -listen value is taken
// as the address it always was.
forward::Pair local(std::string target, std::string_view typed, bool isListenFlag) {
  forward::Pair p;
  p.Target = std::move(target);
  if (typed.ends_with(kUDP)) {
    p.UDP = true;
    typed.remove_suffix(kUDP.size());
  }
  p.Listen = isListenFlag || typed.find(':') != std::string_view::npos ? std::string(typed)
                                                                       : "127.0.0.1:" + std::string(typed);
  return p;
}

}  // namespace

std::vector<forward::Pair> readPairs(const std::vector<std::string>& words, const std::vector<std::string>& listens,
                                     bool udp) {
  std::vector<forward::Pair> pairs;
  // An empty -listen always meant none (a script's unset variable).
  bool noListen = std::all_of(listens.begin(), listens.end(), [](const std::string& l) { return l.empty(); });
  if (noListen) {
    if (words.size() == 1) errs::raise("a local port (or -listen) is required");
    if (words.size() % 2 != 0) {
      errs::raisef("{} has no local port: give each target its own, as in TARGET PORT [TARGET PORT]...",
                   strs::quote(words.back()));
    }
    for (size_t i = 0; i < words.size(); i += 2) pairs.push_back(local(words[i], words[i + 1], false));
  } else if (words.size() == listens.size()) {
    for (size_t i = 0; i < words.size(); i++) pairs.push_back(local(words[i], listens[i], true));
  } else if (listens.size() == 1 && words.size() == 2) {
    pairs.push_back(local(words[0], listens[0], true));
  } else {
    errs::raisef(
        "-listen goes once per target, in order, with only the targets after the flags: got {} -listen for "
        "{} words",
        listens.size(), words.size());
  }
  if (udp) {
    if (pairs.size() > 1) {
      errs::raise("-udp is for a single pair; with several, end the port of each UDP pair in /udp (TARGET PORT/udp)");
    }
    pairs[0].UDP = true;
  }
  return pairs;
}

}  // namespace cli::portforward
