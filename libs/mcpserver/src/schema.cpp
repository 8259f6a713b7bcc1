/*
 * Provides a fatal exit that prints to stderr and aborts, and a readable name for a C++ type.
 */
#include "mcpserver/schema.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace mcpserver {

void fatalf(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::abort();
}

std::string typeName(const std::type_info& t) {
  int status = 0;
  // __cxa_demangle allocates its result with malloc, so the deleter must be std::free.
  std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(t.name(), nullptr, nullptr, &status), std::free);
  // If demangling fails, the raw mangled name is returned.
  return status == 0 && d ? d.get() : t.name();
}

}  // namespace mcpserver
