// gnutls_free is a variable holding GnuTLS's deallocator, not a function:
// callers read it, so it needs a value before GnuTLS is loaded. It forwards
// to the library's own, which can only be read once the library is there.
#include <gnutls/gnutls.h>

#include "dynload/table.h"

namespace {

void forwardFree(void* p) {
  static const gnutls_free_function real =
      *static_cast<gnutls_free_function*>(dynload::Table::variable(HV_SONAME_GNUTLS, "gnutls_free"));
  real(p);
}

}  // namespace

gnutls_free_function gnutls_free = forwardFree;
