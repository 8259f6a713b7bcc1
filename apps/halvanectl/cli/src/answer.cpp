/*
 * Turns a list of keys with presence flags into one error naming all absent keys, or returns
 * quietly when none is absent.
 */
#include "cli/answer.h"

#include <string>
#include <vector>

#include "errs/error.h"

namespace cli {

void requireAnswer(std::initializer_list<std::pair<const char*, bool>> present) {
  std::vector<std::string> missing;
  for (const auto& [key, there] : present) {
    if (!there) missing.push_back(std::string("\"") + key + "\"");
  }
  if (missing.empty()) return;
  std::string names = missing.front();
  // Three missing keys read "a", "b" and "c".
  for (size_t i = 1; i < missing.size(); ++i) names += (i + 1 == missing.size() ? " and " : ", ") + missing[i];
  errs::raise("the Console answered without " + names + " (a malformed answer)");
}

}  // namespace cli
