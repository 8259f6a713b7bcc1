// Collecting the texts the tool server sends, to check what they name: the
// string values of its JSON answers, and the string literals of its sources
// (the texts every branch of every tool can send, reached or not).
#pragma once

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace mcpserver::testing {

// Every string value in v (object keys are names, not texts, and left out).
inline void stringsOf(const nlohmann::json& v, std::vector<std::string>& out) {
  if (v.is_string()) {
    out.push_back(v.get<std::string>());
  } else if (v.is_array() || v.is_object()) {
    for (const auto& e : v) stringsOf(e, out);
  }
}

// Every key of every "properties" object in a schema: the argument and
// result field names, which read like tool names but are none.
inline void propertyNames(const nlohmann::json& v, std::set<std::string>& out) {
  if (!v.is_object() && !v.is_array()) return;
  if (v.is_object()) {
    if (auto p = v.find("properties"); p != v.end() && p->is_object()) {
      for (const auto& [k, e] : p->items()) out.insert(k);
    }
  }
  for (const auto& e : v) propertyNames(e, out);
}

// The string literals of one C++ source: plain and raw ones, with comments,
// character literals and preprocessor lines (the file names of #include)
// skipped. Escapes are kept as written; tool names hold none.
inline std::vector<std::string> literalsOf(const std::string& src) {
  std::vector<std::string> out;
  size_t i = 0;
  const size_t n = src.size();
  bool lineStart = true;  // only blanks since the last line feed
  while (i < n) {
    if (src[i] == '\n') {
      lineStart = true;
      ++i;
      continue;
    }
    if (src[i] == ' ' || src[i] == '\t') {
      ++i;
      continue;
    }
    const bool directive = lineStart && src[i] == '#';
    lineStart = false;
    if (directive) {
      i = src.find('\n', i);
      if (i == std::string::npos) break;
    } else if (src.compare(i, 2, "//") == 0) {
      i = src.find('\n', i);
      if (i == std::string::npos) break;
    } else if (src.compare(i, 2, "/*") == 0) {
      i = src.find("*/", i + 2);
      if (i == std::string::npos) break;
      i += 2;
    } else if (src[i] == 'R' && i + 1 < n && src[i + 1] == '"' &&
               (i == 0 || !(std::isalnum(static_cast<unsigned char>(src[i - 1])) || src[i - 1] == '_'))) {
      size_t open = src.find('(', i + 2);
      std::string close = ")" + src.substr(i + 2, open - i - 2) + "\"";
      size_t end = src.find(close, open);
      out.push_back(src.substr(open + 1, end - open - 1));
      i = end + close.size();
    } else if (src[i] == '"' || src[i] == '\'') {
      const char q = src[i];
      std::string lit;
      for (++i; i < n && src[i] != q; ++i) {
        if (src[i] == '\\' && i + 1 < n) lit += src[i++];
        lit += src[i];
      }
      ++i;
      if (q == '"') out.push_back(lit);
    } else {
      ++i;
    }
  }
  return out;
}

inline std::vector<std::string> sourceLiterals(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    auto ext = e.path().extension();
    if (ext != ".cpp" && ext != ".h") continue;
    std::ifstream f(e.path());
    std::stringstream ss;
    ss << f.rdbuf();
    for (auto& l : literalsOf(ss.str())) out.push_back(std::move(l));
  }
  return out;
}

// The words of text shaped like a tool name: snake case under one of the
// tools' object prefixes.
inline std::set<std::string> toolLikeNames(const std::string& text) {
  static const std::regex word(
      "\\b(?:host|service|web_default_site|domain|watchdog|uptime|signal|files_folder)_[a-z0-9_]*[a-z0-9]\\b");
  std::set<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), word); it != std::sregex_iterator(); ++it) {
    out.insert(it->str());
  }
  return out;
}

}  // namespace mcpserver::testing
