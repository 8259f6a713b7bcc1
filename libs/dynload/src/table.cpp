/*
 * Loads a shared library by soname and looks up its symbols by name, raising an errs::Failure when
 * either step fails, so a Table that was built holds a non-null address for each name, in the
 * order given.
 */
#include "dynload/table.h"

#include <dlfcn.h>

#include <string>

#include "errs/error.h"

namespace dynload {

namespace {

// Loaded once and never closed: the functions stay in use until exit.
void* open(const char* soname) {
  void* h = ::dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
  if (h == nullptr) {
    // dlerror clears the message as it returns it, so it is read once and kept.
    const char* why = ::dlerror();
    errs::raise(errs::Newf("cannot load {}, which this command needs: {}", soname, why ? why : "unknown error"));
  }
  return h;
}

void* symbol(void* h, const char* soname, const char* name) {
  void* p = ::dlsym(h, name);
  if (p == nullptr) {
    errs::raise(errs::Newf("{} has no {}: the installed library is older than the one halvanectl was built with",
                           soname, name));
  }
  return p;
}

}  // namespace

Table::Table(const char* soname, const char* const* names, size_t n) {
  void* h = open(soname);
  fns_.reserve(n);
  for (size_t i = 0; i < n; ++i) fns_.push_back(symbol(h, soname, names[i]));
}

// Opening a library that is already loaded yields the same handle. The result is the variable's
// address, not its value.
void* Table::variable(const char* soname, const char* name) { return symbol(open(soname), soname, name); }

}  // namespace dynload
