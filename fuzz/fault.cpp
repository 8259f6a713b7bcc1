/*
 * Reports a broken check on stderr, passing view lengths explicitly because views need no
 * terminator, then ends by SIGABRT.
 */
#include <cstdio>
#include <cstdlib>

#include "fuzz.h"

namespace fuzz {

void fault(const char* file, int line, std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "fuzz fault at %s:%d: %.*s\n", file, line, int(what.size()), what.data());
  if (!detail.empty()) std::fprintf(stderr, "  %.*s\n", int(detail.size()), detail.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace fuzz
