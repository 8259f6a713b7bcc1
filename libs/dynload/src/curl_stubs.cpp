// Written by scripts/dynload-stubs from symbols/curl.txt: edit the list, not this file.
#include <cstdarg>
#include <curl/curl.h>

#include "dynload/table.h"

namespace {

// Position is the contract here: each stub below picks its function by index, not by name.
// "curl_easy_init" is third, so its stub calls through fns()[2]. A name inserted or moved without
// renumbering the stubs would send later calls to another function through the wrong type.
constexpr const char* kNames[] = {
    "curl_easy_cleanup",
    "curl_easy_getinfo",
    "curl_easy_init",
    "curl_easy_pause",
    "curl_easy_perform",
    "curl_easy_reset",
    "curl_easy_setopt",
    "curl_easy_strerror",
    "curl_global_init",
    "curl_multi_add_handle",
    "curl_multi_cleanup",
    "curl_multi_info_read",
    "curl_multi_init",
    "curl_multi_perform",
    "curl_multi_poll",
    "curl_multi_remove_handle",
    "curl_multi_setopt",
    "curl_multi_strerror",
    "curl_multi_wakeup",
    "curl_share_cleanup",
    "curl_share_init",
    "curl_share_setopt",
    "curl_slist_append",
    "curl_slist_free_all",
};

// The first stub called builds the table, which loads the library; threads arriving meanwhile wait
// for the static to be ready. If the constructor throws, the static stays unbuilt and the next
// call tries again.
void* const* fns() {
  static const dynload::Table table(HV_SONAME_CURL, kNames);
  return table.functions();
}

}  // namespace

extern "C" {

// The cast takes its type from the declaration in curl.h. decltype does not evaluate its operand,
// so naming the stub's own symbol there neither calls nor recurses into it.
void curl_easy_cleanup(CURL * a0) { reinterpret_cast<decltype(&::curl_easy_cleanup)>(fns()[0])(a0); }
// C varargs cannot be forwarded as such, so the single argument is read as one pointer-sized word
// and passed on. It is the address where libcurl stores the answer.
CURLcode curl_easy_getinfo(CURL * a0, CURLINFO a1, ...) {
  va_list ap;
  va_start(ap, a1);
  void* word = va_arg(ap, void*);
  va_end(ap);
  return reinterpret_cast<decltype(&::curl_easy_getinfo)>(fns()[1])(a0, a1, word);
}
CURL * curl_easy_init() { return reinterpret_cast<decltype(&::curl_easy_init)>(fns()[2])(); }
CURLcode curl_easy_pause(CURL * a0, int a1) { return reinterpret_cast<decltype(&::curl_easy_pause)>(fns()[3])(a0, a1); }
CURLcode curl_easy_perform(CURL * a0) { return reinterpret_cast<decltype(&::curl_easy_perform)>(fns()[4])(a0); }
void curl_easy_reset(CURL * a0) { reinterpret_cast<decltype(&::curl_easy_reset)>(fns()[5])(a0); }
// The argument may be a long, a curl_off_t, an object pointer or a function pointer, depending on
// a1. Reading it as void* relies on an ABI that passes all of these in the same kind of 64-bit
// slot.
CURLcode curl_easy_setopt(CURL * a0, CURLoption a1, ...) {
  va_list ap;
  va_start(ap, a1);
  void* word = va_arg(ap, void*);
  va_end(ap);
  return reinterpret_cast<decltype(&::curl_easy_setopt)>(fns()[6])(a0, a1, word);
}
const char * curl_easy_strerror(CURLcode a0) { return reinterpret_cast<decltype(&::curl_easy_strerror)>(fns()[7])(a0); }
CURLcode curl_global_init(long int a0) { return reinterpret_cast<decltype(&::curl_global_init)>(fns()[8])(a0); }
CURLMcode curl_multi_add_handle(CURLM * a0, CURL * a1) { return reinterpret_cast<decltype(&::curl_multi_add_handle)>(fns()[9])(a0, a1); }
CURLMcode curl_multi_cleanup(CURLM * a0) { return reinterpret_cast<decltype(&::curl_multi_cleanup)>(fns()[10])(a0); }
CURLMsg * curl_multi_info_read(CURLM * a0, int * a1) { return reinterpret_cast<decltype(&::curl_multi_info_read)>(fns()[11])(a0, a1); }
CURLM * curl_multi_init() { return reinterpret_cast<decltype(&::curl_multi_init)>(fns()[12])(); }
CURLMcode curl_multi_perform(CURLM * a0, int * a1) { return reinterpret_cast<decltype(&::curl_multi_perform)>(fns()[13])(a0, a1); }
CURLMcode curl_multi_poll(CURLM * a0, struct curl_waitfd * a1, unsigned int a2, int a3, int * a4) { return reinterpret_cast<decltype(&::curl_multi_poll)>(fns()[14])(a0, a1, a2, a3, a4); }
CURLMcode curl_multi_remove_handle(CURLM * a0, CURL * a1) { return reinterpret_cast<decltype(&::curl_multi_remove_handle)>(fns()[15])(a0, a1); }
CURLMcode curl_multi_setopt(CURLM * a0, CURLMoption a1, ...) {
  va_list ap;
  va_start(ap, a1);
  void* word = va_arg(ap, void*);
  va_end(ap);
  return reinterpret_cast<decltype(&::curl_multi_setopt)>(fns()[16])(a0, a1, word);
}
const char * curl_multi_strerror(CURLMcode a0) { return reinterpret_cast<decltype(&::curl_multi_strerror)>(fns()[17])(a0); }
// libcurl lets another thread call this while one waits in curl_multi_poll. Once built, the table
// is just read, so the lookup needs no lock.
CURLMcode curl_multi_wakeup(CURLM * a0) { return reinterpret_cast<decltype(&::curl_multi_wakeup)>(fns()[18])(a0); }
CURLSHcode curl_share_cleanup(CURLSH * a0) { return reinterpret_cast<decltype(&::curl_share_cleanup)>(fns()[19])(a0); }
CURLSH * curl_share_init() { return reinterpret_cast<decltype(&::curl_share_init)>(fns()[20])(); }
CURLSHcode curl_share_setopt(CURLSH * a0, CURLSHoption a1, ...) {
  va_list ap;
  va_start(ap, a1);
  void* word = va_arg(ap, void*);
  va_end(ap);
  return reinterpret_cast<decltype(&::curl_share_setopt)>(fns()[21])(a0, a1, word);
}
struct curl_slist * curl_slist_append(struct curl_slist * a0, const char * a1) { return reinterpret_cast<decltype(&::curl_slist_append)>(fns()[22])(a0, a1); }
// Slot 23, the last of the 24 names.
void curl_slist_free_all(struct curl_slist * a0) { reinterpret_cast<decltype(&::curl_slist_free_all)>(fns()[23])(a0); }

}  // extern "C"
