// Shell completion scripts made from the command table. Each script holds
// the table as four lookups (the next command word, the words that may
// follow, a command's flags, what an argument slot takes) and a small driver
// in the shell's own language that walks the words typed so far. Names that
// live in the Console come from the hidden "__complete" command.
#include <fmt/core.h>

#include <map>
#include <string>
#include <vector>

#include "cli/docs.h"
#include "strs/strs.h"

namespace cli {

namespace {

struct Lookups {
  // "path|word" -> the command path that word leads to (aliases lead to
  // their command's own spelling, as the dispatcher reads them).
  std::vector<std::pair<std::string, std::string>> next;
  // path -> the words that may follow it, in table order.
  std::vector<std::pair<std::string, std::string>> words;
  // path -> its flags, those taking a value marked with a trailing "=".
  std::vector<std::pair<std::string, std::string>> flags;
  // "path|slot" -> what the slot takes; the any-positional slot is "all",
  // the one of every other positional from the first "odd".
  std::vector<std::pair<std::string, std::string>> slots;
};

void addWord(std::map<std::string, std::vector<std::string>>& words, std::vector<std::string>& order,
             const std::string& path, const std::string& w) {
  auto [it, fresh] = words.try_emplace(path);
  if (fresh) order.push_back(path);
  for (const std::string& have : it->second) {
    if (have == w) return;
  }
  it->second.push_back(w);
}

Lookups lookups() {
  Lookups l;
  std::map<std::string, std::vector<std::string>> words;
  std::vector<std::string> order;
  std::map<std::string, bool> seenNext;
  auto next = [&](const std::string& path, const std::string& w, const std::string& to) {
    addWord(words, order, path, w);
    std::string key = path + "|" + w;
    if (!seenNext.emplace(key, true).second) return;
    l.next.emplace_back(key, to);
  };
  for (const CommandDoc& d : documentedCommands()) {
    const Command& c = *d.cmd;
    std::string path;
    for (size_t i = 0; i + 1 < c.words.size(); ++i) {
      std::string deeper = path.empty() ? c.words[i] : path + " " + c.words[i];
      next(path, c.words[i], deeper);
      path = deeper;
    }
    std::string full = strs::join(c.words, " ");
    next(path, c.words.back(), full);
    for (const std::string& a : c.aliases) next(path, a, full);
    std::vector<std::string> names;
    for (const flags::FlagDoc& f : d.flags) names.push_back("-" + f.name + (f.takesValue ? "=" : ""));
    if (!names.empty()) l.flags.emplace_back(full, strs::join(names, " "));
    for (const Slot& s : c.complete) {
      std::string at = std::string(s.at) == "*" ? "all" : s.at;
      l.slots.emplace_back(full + "|" + at, s.kind);
    }
  }
  // The program's own help word is not a command of the table.
  addWord(words, order, "", "help");
  for (const std::string& p : order) l.words.emplace_back(p, strs::join(words[p], " "));
  return l;
}

// One POSIX-style case function per lookup; patterns are quoted so that
// nothing in them is a wildcard.
std::string shCase(const char* fn, const char* subject, const std::vector<std::pair<std::string, std::string>>& rows) {
  std::string out = fmt::format("{}() {{\n  case \"{}\" in\n", fn, subject);
  for (const auto& [k, v] : rows) out += fmt::format("    \"{}\") REPLY=\"{}\" ;;\n", k, v);
  out += "    *) REPLY= ;;\n  esac\n}\n";
  return out;
}

// One typed word of the command line, for bash and zsh alike: it moves the
// caller's hv_path (the command so far), expect (a flag awaiting its value)
// and n (positionals seen), which both shells scope dynamically.
const char* const kShStep = R"SH(_halvanectl_step() {
  local w=$1 f
  if [[ -n $expect ]]; then expect=; return 0; fi
  if ((n == 0)); then
    _halvanectl_next "$hv_path" "$w"
    if [[ -n $REPLY ]]; then hv_path=$REPLY; return 0; fi
  fi
  if [[ $w == -?* && $w != -- ]]; then
    if [[ $w != *=* ]]; then
      f=${w#-}; f=${f#-}
      _halvanectl_flags "$hv_path"
      [[ " $REPLY " == *" -$f= "* ]] && expect=$f
    fi
    return 0
  fi
  n=$((n + 1))
}
)SH";

std::string shLookups(const Lookups& l) {
  return shCase("_halvanectl_next", "$1|$2", l.next) + shCase("_halvanectl_words", "$1", l.words) +
         shCase("_halvanectl_flags", "$1", l.flags) + shCase("_halvanectl_slot", "$1|$2", l.slots) + kShStep;
}

std::string fishCase(const char* fn, const char* subject,
                     const std::vector<std::pair<std::string, std::string>>& rows) {
  std::string out = fmt::format("function {}\n    switch \"{}\"\n", fn, subject);
  for (const auto& [k, v] : rows) out += fmt::format("        case '{}'\n            echo '{}'\n", k, v);
  out += "    end\nend\n";
  return out;
}

// The walk, in words: leading words that name a (sub-)command extend the
// path; a flag that takes a value swallows the next word; every other word
// is a positional one. The word under the cursor then gets the value of the
// flag before it, the command's flags when it starts with "-", or the
// sub-command words and what the next positional slot takes.
const char* const kBash = R"SH(# bash completion for halvanectl; load it with
#   source <(halvanectl completion bash)
@LOOKUPS@
# Names that live in the Console: one request with a short deadline, never
# an error on the terminal.
_halvanectl_dynamic() {
  case $2 in
    *'|'*) printf '%s\n' ${2//|/ } ;;
    ?*) command "$1" __complete "$2" 2>/dev/null ;;
  esac
}

_halvanectl() {
  local line=${COMP_LINE:0:COMP_POINT} cur= hv_path= expect= n=0 w f kind= cands= REPLY
  local -a typed found
  # Split the line ourselves: bash's own word breaks cut host:port apart.
  read -ra typed <<<"$line"
  if [[ $line != *[[:space:]] && ${#typed[@]} -gt 0 ]]; then
    cur=${typed[${#typed[@]}-1]}
    unset "typed[${#typed[@]}-1]"
  fi
  for w in "${typed[@]:1}"; do _halvanectl_step "$w"; done
  COMPREPLY=()
  if [[ -n $expect ]]; then
    _halvanectl_slot "$hv_path" "-$expect"; kind=$REPLY
  elif [[ $cur == -* ]]; then
    _halvanectl_flags "$hv_path"
    cands=${REPLY//=/}
  else
    if ((n == 0)); then _halvanectl_words "$hv_path"; cands=$REPLY; fi
    _halvanectl_slot "$hv_path" "$((n + 1))"; kind=$REPLY
    if [[ -z $kind ]] && ((n % 2 == 0)); then _halvanectl_slot "$hv_path" odd; kind=$REPLY; fi
    if [[ -z $kind ]]; then _halvanectl_slot "$hv_path" all; kind=$REPLY; fi
  fi
  if [[ -n $kind ]]; then
    cands+=" $(_halvanectl_dynamic "${typed[0]:-halvanectl}" "$kind")"
  fi
  if [[ -z $kind && -z $cands ]]; then
    # An argument the table knows nothing about: a file, most likely.
    compopt -o default 2>/dev/null
    return 0
  fi
  # No globbing of the candidates: a name may hold a "*".
  read -ra found <<<"${cands//$'\n'/ }"
  for w in "${found[@]}"; do
    [[ $w == "$cur"* ]] && COMPREPLY+=("$w")
  done
  return 0
}
complete -F _halvanectl halvanectl
)SH";

const char* const kZsh = R"SH(#compdef halvanectl
# zsh completion for halvanectl; put it in a directory of $fpath as
# _halvanectl, or load it with
#   source <(halvanectl completion zsh)
@LOOKUPS@
_halvanectl_dynamic() {
  case $2 in
    *'|'*) print -rl -- ${(s:|:)2} ;;
    ?*) command "$1" __complete "$2" 2>/dev/null ;;
  esac
}

_halvanectl() {
  local cur=${words[CURRENT]} hv_path= expect= n=0 w f kind= got REPLY i
  local -a cands
  for ((i = 2; i < CURRENT; i++)); do
    _halvanectl_step "${words[i]}"
  done
  if [[ -n $expect ]]; then
    _halvanectl_slot "$hv_path" "-$expect"; kind=$REPLY
  elif [[ $cur == -* ]]; then
    _halvanectl_flags "$hv_path"
    cands=(${=REPLY//=/})
  else
    if ((n == 0)); then _halvanectl_words "$hv_path"; cands=(${=REPLY}); fi
    _halvanectl_slot "$hv_path" "$((n + 1))"; kind=$REPLY
    if [[ -z $kind ]] && ((n % 2 == 0)); then _halvanectl_slot "$hv_path" odd; kind=$REPLY; fi
    if [[ -z $kind ]]; then _halvanectl_slot "$hv_path" all; kind=$REPLY; fi
  fi
  if [[ -n $kind ]]; then
    got=$(_halvanectl_dynamic "${words[1]}" "$kind")
    [[ -n $got ]] && cands+=(${(f)got})
  fi
  if [[ -z $kind && ${#cands} -eq 0 ]]; then
    _files
    return
  fi
  compadd -- $cands
}

if [[ ${funcstack[1]} == _halvanectl ]]; then
  _halvanectl "$@"
else
  compdef _halvanectl halvanectl
fi
)SH";

const char* const kFish = R"SH(# fish completion for halvanectl; load it with
#   halvanectl completion fish | source
# or save it as ~/.config/fish/completions/halvanectl.fish
@LOOKUPS@
function __halvanectl_complete
    set -l typed (commandline -opc)
    set -l cur (commandline -ct)
    set -l prog $typed[1]
    set -e typed[1]
    set -l hv_path ''
    set -l expect ''
    set -l n 0
    set -l cands
    set -l kind ''
    for w in $typed
        if test -n "$expect"
            set expect ''
            continue
        end
        if test $n -eq 0
            set -l to (__halvanectl_next "$hv_path|$w")
            if test -n "$to"
                set hv_path $to
                continue
            end
        end
        if string match -qr -- '^-.' $w; and test "$w" != --
            if not string match -q -- '*=*' $w
                set -l f (string replace -r -- '^--?' '' $w)
                if contains -- "-$f=" (string split -n ' ' -- "$(__halvanectl_flags "$hv_path")")
                    set expect $f
                end
            end
            continue
        end
        set n (math $n + 1)
    end
    if test -n "$expect"
        set kind (__halvanectl_slot "$hv_path|-$expect")
    else if string match -q -- '-*' "$cur"
        set cands (string split -n ' ' -- "$(__halvanectl_flags "$hv_path")" | string replace -- '=' '')
    else
        if test $n -eq 0
            set cands (string split -n ' ' -- "$(__halvanectl_words "$hv_path")")
        end
        set kind (__halvanectl_slot "$hv_path|"(math $n + 1))
        if test -z "$kind"; and test (math $n % 2) -eq 0
            set kind (__halvanectl_slot "$hv_path|odd")
        end
        if test -z "$kind"
            set kind (__halvanectl_slot "$hv_path|all")
        end
    end
    if string match -q -- '*|*' "$kind"
        set -a cands (string split '|' -- $kind)
    else if test -n "$kind"; and command -q -- $prog
        set -a cands (command $prog __complete $kind 2>/dev/null)
    end
    if test -z "$kind"; and test (count $cands) -eq 0
        __fish_complete_path $cur
        return
    end
    string join \n -- $cands
end
complete -c halvanectl -f -a '(__halvanectl_complete)'
)SH";

std::string withLookups(std::string_view script, const std::string& lookups) {
  std::string out(script);
  out.replace(out.find("@LOOKUPS@"), 9, lookups);
  return out;
}

}  // namespace

std::string completionScript(std::string_view shell) {
  Lookups l = lookups();
  if (shell == "bash") return withLookups(kBash, shLookups(l));
  if (shell == "zsh") return withLookups(kZsh, shLookups(l));
  if (shell == "fish") {
    return withLookups(kFish, fishCase("__halvanectl_next", "$argv[1]", l.next) +
                                  fishCase("__halvanectl_words", "$argv[1]", l.words) +
                                  fishCase("__halvanectl_flags", "$argv[1]", l.flags) +
                                  fishCase("__halvanectl_slot", "$argv[1]", l.slots));
  }
  return "";
}

}  // namespace cli
