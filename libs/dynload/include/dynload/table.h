// The functions of a shared library that the program calls, looked up
// when the library is first needed rather than when the program starts.
//
// Most commands never touch HTTP, TLS or QUIC (help, version, completion,
// the tool server's start), yet loading libcurl, GnuTLS and ngtcp2 with the
// thirty-odd libraries they pull in cost more than the rest of a run. The
// stubs in this package carry those libraries' function names; the first
// call loads the library and resolves every function it is used for.
#pragma once

#include <cstddef>
#include <vector>

namespace dynload {

class Table {
public:
  // Loads the library named soname (already loaded is fine) and resolves
  // each name; raises an errs::Error naming what is missing.
  template <size_t N>
  Table(const char* soname, const char* const (&names)[N]) : Table(soname, names, N) {}
  Table(const char* soname, const char* const* names, size_t n);

  void* const* functions() const { return fns_.data(); }
  // The address of a variable the library exports.
  static void* variable(const char* soname, const char* name);

private:
  std::vector<void*> fns_;
};

}  // namespace dynload
