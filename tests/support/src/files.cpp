/*
 * Copies a file through its stream buffer into a string, without newline translation.
 */
#include "testkit/files.h"

#include <fstream>
#include <sstream>

namespace testkit {

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace testkit
