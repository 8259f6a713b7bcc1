// Written by scripts/dynload-stubs from symbols/gnutls.txt: edit the list, not this file.
#include <gnutls/gnutls.h>
#include <gnutls/crypto.h>
#include <gnutls/x509.h>

#include "dynload/table.h"

namespace {

// The stubs below index this list by position, so its order and their numbers must change
// together: "gnutls_hash" is the eighteenth name and its stub uses fns()[17]. gnutls_free is
// absent because it is a variable, not a function; it is defined separately and forwards to the
// library's own.
constexpr const char* kNames[] = {
    "gnutls_alert_get",
    "gnutls_alert_get_name",
    "gnutls_alert_get_strname",
    "gnutls_alert_send_appropriate",
    "gnutls_alpn_get_selected_protocol",
    "gnutls_alpn_set_protocols",
    "gnutls_certificate_allocate_credentials",
    "gnutls_certificate_free_credentials",
    "gnutls_certificate_get_peers",
    "gnutls_certificate_set_x509_trust_mem",
    "gnutls_certificate_verification_status_print",
    "gnutls_certificate_verify_peers",
    "gnutls_credentials_set",
    "gnutls_deinit",
    "gnutls_error_is_fatal",
    "gnutls_handshake",
    "gnutls_handshake_set_timeout",
    "gnutls_hash",
    "gnutls_hash_deinit",
    "gnutls_hash_init",
    "gnutls_init",
    "gnutls_priority_set_direct",
    "gnutls_record_get_direction",
    "gnutls_record_recv",
    "gnutls_record_send",
    "gnutls_rnd",
    "gnutls_server_name_set",
    "gnutls_session_set_ptr",
    "gnutls_session_set_verify_function",
    "gnutls_strerror",
    "gnutls_transport_set_errno",
    "gnutls_transport_set_int2",
    "gnutls_transport_set_ptr",
    "gnutls_transport_set_pull_function",
    "gnutls_transport_set_pull_timeout_function",
    "gnutls_transport_set_vec_push_function",
    "gnutls_x509_crt_deinit",
    "gnutls_x509_crt_export2",
    "gnutls_x509_crt_get_subject_alt_name",
    "gnutls_x509_crt_import",
    "gnutls_x509_crt_init",
};

// Built on the first call of whichever stub comes first, then reused. Every name is resolved at
// that moment, so a library lacking one of them fails on the first call, even if that call wanted
// another function. The exception passes out through the stub to its caller, and a later call
// tries again.
void* const* fns() {
  static const dynload::Table table(HV_SONAME_GNUTLS, kNames);
  return table.functions();
}

}  // namespace

extern "C" {

// All the stubs have this shape: fetch the table, cast the slot to the type GnuTLS's header
// declares, and pass arguments and result through unchanged. Error codes are therefore left for
// the caller to check.
gnutls_alert_description_t gnutls_alert_get(gnutls_session_t a0) { return reinterpret_cast<decltype(&::gnutls_alert_get)>(fns()[0])(a0); }
const char * gnutls_alert_get_name(gnutls_alert_description_t a0) { return reinterpret_cast<decltype(&::gnutls_alert_get_name)>(fns()[1])(a0); }
const char * gnutls_alert_get_strname(gnutls_alert_description_t a0) { return reinterpret_cast<decltype(&::gnutls_alert_get_strname)>(fns()[2])(a0); }
int gnutls_alert_send_appropriate(gnutls_session_t a0, int a1) { return reinterpret_cast<decltype(&::gnutls_alert_send_appropriate)>(fns()[3])(a0, a1); }
int gnutls_alpn_get_selected_protocol(gnutls_session_t a0, gnutls_datum_t * a1) { return reinterpret_cast<decltype(&::gnutls_alpn_get_selected_protocol)>(fns()[4])(a0, a1); }
int gnutls_alpn_set_protocols(gnutls_session_t a0, const gnutls_datum_t * a1, unsigned int a2, unsigned int a3) { return reinterpret_cast<decltype(&::gnutls_alpn_set_protocols)>(fns()[5])(a0, a1, a2, a3); }
// The credentials are allocated inside the loaded library, so they must be released through
// gnutls_certificate_free_credentials, which reaches that same library.
int gnutls_certificate_allocate_credentials(gnutls_certificate_credentials_t * a0) { return reinterpret_cast<decltype(&::gnutls_certificate_allocate_credentials)>(fns()[6])(a0); }
void gnutls_certificate_free_credentials(gnutls_certificate_credentials_t a0) { reinterpret_cast<decltype(&::gnutls_certificate_free_credentials)>(fns()[7])(a0); }
const gnutls_datum_t * gnutls_certificate_get_peers(gnutls_session_t a0, unsigned int * a1) { return reinterpret_cast<decltype(&::gnutls_certificate_get_peers)>(fns()[8])(a0, a1); }
int gnutls_certificate_set_x509_trust_mem(gnutls_certificate_credentials_t a0, const gnutls_datum_t * a1, gnutls_x509_crt_fmt_t a2) { return reinterpret_cast<decltype(&::gnutls_certificate_set_x509_trust_mem)>(fns()[9])(a0, a1, a2); }
// The text comes back in a2 in memory that GnuTLS allocated. The caller releases it with
// gnutls_free, whose forwarder reaches the library's own deallocator.
int gnutls_certificate_verification_status_print(unsigned int a0, gnutls_certificate_type_t a1, gnutls_datum_t * a2, unsigned int a3) { return reinterpret_cast<decltype(&::gnutls_certificate_verification_status_print)>(fns()[10])(a0, a1, a2, a3); }
// Two results to check: the return value says whether verification could be carried out, and the
// status bits written through a3 say whether the chain was accepted. A return of 0 alone does not
// mean the peer is trusted.
int gnutls_certificate_verify_peers(gnutls_session_t a0, gnutls_typed_vdata_st * a1, unsigned int a2, unsigned int * a3) { return reinterpret_cast<decltype(&::gnutls_certificate_verify_peers)>(fns()[11])(a0, a1, a2, a3); }
// GnuTLS keeps the pointer a2 rather than a copy, so the credentials must outlive the session that
// uses them.
int gnutls_credentials_set(gnutls_session_t a0, gnutls_credentials_type_t a1, void * a2) { return reinterpret_cast<decltype(&::gnutls_credentials_set)>(fns()[12])(a0, a1, a2); }
void gnutls_deinit(gnutls_session_t a0) { reinterpret_cast<decltype(&::gnutls_deinit)>(fns()[13])(a0); }
int gnutls_error_is_fatal(int a0) { return reinterpret_cast<decltype(&::gnutls_error_is_fatal)>(fns()[14])(a0); }
// On a non-blocking transport this can return GNUTLS_E_AGAIN or GNUTLS_E_INTERRUPTED, and the
// caller then calls it again; gnutls_error_is_fatal tells such codes from final ones.
int gnutls_handshake(gnutls_session_t a0) { return reinterpret_cast<decltype(&::gnutls_handshake)>(fns()[15])(a0); }
void gnutls_handshake_set_timeout(gnutls_session_t a0, unsigned int a1) { reinterpret_cast<decltype(&::gnutls_handshake_set_timeout)>(fns()[16])(a0, a1); }
int gnutls_hash(gnutls_hash_hd_t a0, const void * a1, size_t a2) { return reinterpret_cast<decltype(&::gnutls_hash)>(fns()[17])(a0, a1, a2); }
// Ends what gnutls_hash_init began: writes the digest to a1 and frees the handle, which must not
// be used again.
void gnutls_hash_deinit(gnutls_hash_hd_t a0, void * a1) { reinterpret_cast<decltype(&::gnutls_hash_deinit)>(fns()[18])(a0, a1); }
int gnutls_hash_init(gnutls_hash_hd_t * a0, gnutls_digest_algorithm_t a1) { return reinterpret_cast<decltype(&::gnutls_hash_init)>(fns()[19])(a0, a1); }
int gnutls_init(gnutls_session_t * a0, unsigned int a1) { return reinterpret_cast<decltype(&::gnutls_init)>(fns()[20])(a0, a1); }
int gnutls_priority_set_direct(gnutls_session_t a0, const char * a1, const char ** a2) { return reinterpret_cast<decltype(&::gnutls_priority_set_direct)>(fns()[21])(a0, a1, a2); }
// After an interrupted call, 0 means GnuTLS was waiting to read and 1 that it was waiting to
// write, which tells the caller what to poll for.
int gnutls_record_get_direction(gnutls_session_t a0) { return reinterpret_cast<decltype(&::gnutls_record_get_direction)>(fns()[22])(a0); }
ssize_t gnutls_record_recv(gnutls_session_t a0, void * a1, size_t a2) { return reinterpret_cast<decltype(&::gnutls_record_recv)>(fns()[23])(a0, a1, a2); }
// May accept fewer than a2 bytes, so the returned count decides where the next send starts;
// negative values are error codes.
ssize_t gnutls_record_send(gnutls_session_t a0, const void * a1, size_t a2) { return reinterpret_cast<decltype(&::gnutls_record_send)>(fns()[24])(a0, a1, a2); }
int gnutls_rnd(gnutls_rnd_level_t a0, void * a1, size_t a2) { return reinterpret_cast<decltype(&::gnutls_rnd)>(fns()[25])(a0, a1, a2); }
int gnutls_server_name_set(gnutls_session_t a0, gnutls_server_name_type_t a1, const void * a2, size_t a3) { return reinterpret_cast<decltype(&::gnutls_server_name_set)>(fns()[26])(a0, a1, a2, a3); }
void gnutls_session_set_ptr(gnutls_session_t a0, void * a1) { reinterpret_cast<decltype(&::gnutls_session_set_ptr)>(fns()[27])(a0, a1); }
// The header's typedef names a function type, not a pointer, hence the explicit star in a1. The
// pull and push typedefs below are already pointers.
void gnutls_session_set_verify_function(gnutls_session_t a0, gnutls_certificate_verify_function (*a1)) { reinterpret_cast<decltype(&::gnutls_session_set_verify_function)>(fns()[28])(a0, a1); }
const char * gnutls_strerror(int a0) { return reinterpret_cast<decltype(&::gnutls_strerror)>(fns()[29])(a0); }
void gnutls_transport_set_errno(gnutls_session_t a0, int a1) { reinterpret_cast<decltype(&::gnutls_transport_set_errno)>(fns()[30])(a0, a1); }
void gnutls_transport_set_int2(gnutls_session_t a0, int a1, int a2) { reinterpret_cast<decltype(&::gnutls_transport_set_int2)>(fns()[31])(a0, a1, a2); }
void gnutls_transport_set_ptr(gnutls_session_t a0, gnutls_transport_ptr_t a1) { reinterpret_cast<decltype(&::gnutls_transport_set_ptr)>(fns()[32])(a0, a1); }
// The callback belongs to the program, and GnuTLS calls it directly through the pointer, not
// through this table.
void gnutls_transport_set_pull_function(gnutls_session_t a0, gnutls_pull_func a1) { reinterpret_cast<decltype(&::gnutls_transport_set_pull_function)>(fns()[33])(a0, a1); }
void gnutls_transport_set_pull_timeout_function(gnutls_session_t a0, gnutls_pull_timeout_func a1) { reinterpret_cast<decltype(&::gnutls_transport_set_pull_timeout_function)>(fns()[34])(a0, a1); }
void gnutls_transport_set_vec_push_function(gnutls_session_t a0, gnutls_vec_push_func a1) { reinterpret_cast<decltype(&::gnutls_transport_set_vec_push_function)>(fns()[35])(a0, a1); }
void gnutls_x509_crt_deinit(gnutls_x509_crt_t a0) { reinterpret_cast<decltype(&::gnutls_x509_crt_deinit)>(fns()[36])(a0); }
// As with the status text, the exported bytes in a2 are allocated by GnuTLS and released with
// gnutls_free.
int gnutls_x509_crt_export2(gnutls_x509_crt_t a0, gnutls_x509_crt_fmt_t a1, gnutls_datum_t * a2) { return reinterpret_cast<decltype(&::gnutls_x509_crt_export2)>(fns()[37])(a0, a1, a2); }
// a1 selects which name to fetch, counting from 0, so callers step it until an error says there
// are no more. a3 holds the buffer size going in and the name's length coming out.
int gnutls_x509_crt_get_subject_alt_name(gnutls_x509_crt_t a0, unsigned int a1, void * a2, size_t * a3, unsigned int * a4) { return reinterpret_cast<decltype(&::gnutls_x509_crt_get_subject_alt_name)>(fns()[38])(a0, a1, a2, a3, a4); }
int gnutls_x509_crt_import(gnutls_x509_crt_t a0, const gnutls_datum_t * a1, gnutls_x509_crt_fmt_t a2) { return reinterpret_cast<decltype(&::gnutls_x509_crt_import)>(fns()[39])(a0, a1, a2); }
// Slot 40, the last of the 41 names. It must run before gnutls_x509_crt_import fills the
// certificate, and gnutls_x509_crt_deinit releases it.
int gnutls_x509_crt_init(gnutls_x509_crt_t * a0) { return reinterpret_cast<decltype(&::gnutls_x509_crt_init)>(fns()[40])(a0); }

}  // extern "C"
