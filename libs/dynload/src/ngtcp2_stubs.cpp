// Written by scripts/dynload-stubs from symbols/ngtcp2.txt: edit the list, not this file.
#include <ngtcp2/ngtcp2.h>

#include "dynload/table.h"

namespace {

// Forwards the ngtcp2 calls listed here to the shared library, which is loaded when the first of
// them is made. Each extern "C" function has the library's own name and the header's signature, so
// callers compile as if they used the library directly. A name's position in this array is its
// slot in the table: ngtcp2_conn_del stands third and is called through slot 2. The whole list is
// resolved at once, so one name the library lacks makes calls to the other functions fail too.
constexpr const char* kNames[] = {
    "ngtcp2_cid_init",
    "ngtcp2_conn_client_new_versioned",
    "ngtcp2_conn_del",
    "ngtcp2_conn_extend_max_offset",
    "ngtcp2_conn_extend_max_stream_offset",
    "ngtcp2_conn_extend_max_streams_bidi",
    "ngtcp2_conn_get_connection_close_error",
    "ngtcp2_conn_get_expiry",
    "ngtcp2_conn_get_max_tx_udp_payload_size",
    "ngtcp2_conn_get_num_scid",
    "ngtcp2_conn_get_path_max_tx_udp_payload_size",
    "ngtcp2_conn_get_scid",
    "ngtcp2_conn_get_send_quantum",
    "ngtcp2_conn_get_tls_alert",
    "ngtcp2_conn_get_tls_error",
    "ngtcp2_conn_handle_expiry",
    "ngtcp2_conn_is_in_closing_period",
    "ngtcp2_conn_is_in_draining_period",
    "ngtcp2_conn_is_local_stream",
    "ngtcp2_conn_open_bidi_stream",
    "ngtcp2_conn_read_pkt_versioned",
    "ngtcp2_conn_set_keep_alive_timeout",
    "ngtcp2_conn_set_stream_user_data",
    "ngtcp2_conn_set_tls_native_handle",
    "ngtcp2_conn_shutdown_stream",
    "ngtcp2_conn_shutdown_stream_read",
    "ngtcp2_conn_update_pkt_tx_time",
    "ngtcp2_conn_write_connection_close_versioned",
    "ngtcp2_conn_writev_stream_versioned",
    "ngtcp2_connection_close_error_default",
    "ngtcp2_connection_close_error_set_application_error",
    "ngtcp2_connection_close_error_set_transport_error_liberr",
    "ngtcp2_connection_close_error_set_transport_error_tls_alert",
    "ngtcp2_is_bidi_stream",
    "ngtcp2_path_storage_zero",
    "ngtcp2_pkt_decode_version_cid",
    "ngtcp2_settings_default_versioned",
    "ngtcp2_strerror",
    "ngtcp2_transport_params_default_versioned",
};

// This table is separate from the one behind the crypto callbacks, so each list of names is
// resolved at the first call through its own stubs. The returned pointer can be used for later
// calls because the static Table lives until the program ends.
void* const* fns() {
  static const dynload::Table table(HV_SONAME_NGTCP2, kNames);
  return table.functions();
}

}  // namespace

extern "C" {

void ngtcp2_cid_init(ngtcp2_cid * a0, const uint8_t * a1, size_t a2) { reinterpret_cast<decltype(&::ngtcp2_cid_init)>(fns()[0])(a0, a1, a2); }
// The ints a5, a7 and a9 are the layout versions of the callbacks, settings and transport
// parameters that follow them, normally filled in by the header's ngtcp2_conn_client_new macro.
// They tell the library which struct layouts the caller was compiled with, so they must pass
// through unchanged.
int ngtcp2_conn_client_new_versioned(ngtcp2_conn ** a0, const ngtcp2_cid * a1, const ngtcp2_cid * a2, const ngtcp2_path * a3, uint32_t a4, int a5, const ngtcp2_callbacks * a6, int a7, const ngtcp2_settings * a8, int a9, const ngtcp2_transport_params * a10, const ngtcp2_mem * a11, void * a12) { return reinterpret_cast<decltype(&::ngtcp2_conn_client_new_versioned)>(fns()[1])(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12); }
void ngtcp2_conn_del(ngtcp2_conn * a0) { reinterpret_cast<decltype(&::ngtcp2_conn_del)>(fns()[2])(a0); }
// Extends the connection's receive window only; ngtcp2_conn_extend_max_stream_offset does so for
// one stream. Stream data counts against both limits, so extending just one eventually stalls the
// peer on the other.
void ngtcp2_conn_extend_max_offset(ngtcp2_conn * a0, uint64_t a1) { reinterpret_cast<decltype(&::ngtcp2_conn_extend_max_offset)>(fns()[3])(a0, a1); }
int ngtcp2_conn_extend_max_stream_offset(ngtcp2_conn * a0, int64_t a1, uint64_t a2) { return reinterpret_cast<decltype(&::ngtcp2_conn_extend_max_stream_offset)>(fns()[4])(a0, a1, a2); }
void ngtcp2_conn_extend_max_streams_bidi(ngtcp2_conn * a0, size_t a1) { reinterpret_cast<decltype(&::ngtcp2_conn_extend_max_streams_bidi)>(fns()[5])(a0, a1); }
void ngtcp2_conn_get_connection_close_error(ngtcp2_conn * a0, ngtcp2_connection_close_error * a1) { reinterpret_cast<decltype(&::ngtcp2_conn_get_connection_close_error)>(fns()[6])(a0, a1); }
// The result is a point in time on the clock the caller's own timestamps use, not a delay, and
// UINT64_MAX means no timer is pending. Once it has passed, ngtcp2_conn_handle_expiry is due.
ngtcp2_tstamp ngtcp2_conn_get_expiry(ngtcp2_conn * a0) { return reinterpret_cast<decltype(&::ngtcp2_conn_get_expiry)>(fns()[7])(a0); }
size_t ngtcp2_conn_get_max_tx_udp_payload_size(ngtcp2_conn * a0) { return reinterpret_cast<decltype(&::ngtcp2_conn_get_max_tx_udp_payload_size)>(fns()[8])(a0); }
size_t ngtcp2_conn_get_num_scid(ngtcp2_conn * a0) { return reinterpret_cast<decltype(&::ngtcp2_conn_get_num_scid)>(fns()[9])(a0); }
size_t ngtcp2_conn_get_path_max_tx_udp_payload_size(ngtcp2_conn * a0) { return reinterpret_cast<decltype(&::ngtcp2_conn_get_path_max_tx_udp_payload_size)>(fns()[10])(a0); }
// Fills the caller's array, which needs room for as many entries as ngtcp2_conn_get_num_scid
// reports.
size_t ngtcp2_conn_get_scid(ngtcp2_conn * a0, ngtcp2_cid * a1) { return reinterpret_cast<decltype(&::ngtcp2_conn_get_scid)>(fns()[11])(a0, a1); }
size_t ngtcp2_conn_get_send_quantum(ngtcp2_conn * a0) { return reinterpret_cast<decltype(&::ngtcp2_conn_get_send_quantum)>(fns()[12])(a0); }
uint8_t ngtcp2_conn_get_tls_alert(ngtcp2_conn * a0) { return reinterpret_cast<decltype(&::ngtcp2_conn_get_tls_alert)>(fns()[13])(a0); }
int ngtcp2_conn_get_tls_error(ngtcp2_conn * a0) { return reinterpret_cast<decltype(&::ngtcp2_conn_get_tls_error)>(fns()[14])(a0); }
int ngtcp2_conn_handle_expiry(ngtcp2_conn * a0, ngtcp2_tstamp a1) { return reinterpret_cast<decltype(&::ngtcp2_conn_handle_expiry)>(fns()[15])(a0, a1); }
int ngtcp2_conn_is_in_closing_period(ngtcp2_conn * a0) { return reinterpret_cast<decltype(&::ngtcp2_conn_is_in_closing_period)>(fns()[16])(a0); }
int ngtcp2_conn_is_in_draining_period(ngtcp2_conn * a0) { return reinterpret_cast<decltype(&::ngtcp2_conn_is_in_draining_period)>(fns()[17])(a0); }
// QUIC keeps the initiator in the lowest bit of the stream ID: on a client, 0 and 4 are local and
// 1 is the server's.
int ngtcp2_conn_is_local_stream(ngtcp2_conn * a0, int64_t a1) { return reinterpret_cast<decltype(&::ngtcp2_conn_is_local_stream)>(fns()[18])(a0, a1); }
int ngtcp2_conn_open_bidi_stream(ngtcp2_conn * a0, int64_t * a1, void * a2) { return reinterpret_cast<decltype(&::ngtcp2_conn_open_bidi_stream)>(fns()[19])(a0, a1, a2); }
int ngtcp2_conn_read_pkt_versioned(ngtcp2_conn * a0, const ngtcp2_path * a1, int a2, const ngtcp2_pkt_info * a3, const uint8_t * a4, size_t a5, ngtcp2_tstamp a6) { return reinterpret_cast<decltype(&::ngtcp2_conn_read_pkt_versioned)>(fns()[20])(a0, a1, a2, a3, a4, a5, a6); }
void ngtcp2_conn_set_keep_alive_timeout(ngtcp2_conn * a0, ngtcp2_duration a1) { reinterpret_cast<decltype(&::ngtcp2_conn_set_keep_alive_timeout)>(fns()[21])(a0, a1); }
int ngtcp2_conn_set_stream_user_data(ngtcp2_conn * a0, int64_t a1, void * a2) { return reinterpret_cast<decltype(&::ngtcp2_conn_set_stream_user_data)>(fns()[22])(a0, a1, a2); }
void ngtcp2_conn_set_tls_native_handle(ngtcp2_conn * a0, void * a1) { reinterpret_cast<decltype(&::ngtcp2_conn_set_tls_native_handle)>(fns()[23])(a0, a1); }
int ngtcp2_conn_shutdown_stream(ngtcp2_conn * a0, int64_t a1, uint64_t a2) { return reinterpret_cast<decltype(&::ngtcp2_conn_shutdown_stream)>(fns()[24])(a0, a1, a2); }
int ngtcp2_conn_shutdown_stream_read(ngtcp2_conn * a0, int64_t a1, uint64_t a2) { return reinterpret_cast<decltype(&::ngtcp2_conn_shutdown_stream_read)>(fns()[25])(a0, a1, a2); }
// Belongs after a burst of packets has been written, since pacing of the next burst is worked out
// from this time.
void ngtcp2_conn_update_pkt_tx_time(ngtcp2_conn * a0, ngtcp2_tstamp a1) { reinterpret_cast<decltype(&::ngtcp2_conn_update_pkt_tx_time)>(fns()[26])(a0, a1); }
ngtcp2_ssize ngtcp2_conn_write_connection_close_versioned(ngtcp2_conn * a0, ngtcp2_path * a1, int a2, ngtcp2_pkt_info * a3, uint8_t * a4, size_t a5, const ngtcp2_connection_close_error * a6, ngtcp2_tstamp a7) { return reinterpret_cast<decltype(&::ngtcp2_conn_write_connection_close_versioned)>(fns()[27])(a0, a1, a2, a3, a4, a5, a6, a7); }
// A positive result is the length of the packet in a4, 0 means nothing can be sent now, and a
// negative one is an error code, although NGTCP2_ERR_WRITE_MORE only asks for more data for the
// same packet. The stream bytes taken are reported separately through a6. A stream ID of -1 in a8
// means there is no stream data to send.
ngtcp2_ssize ngtcp2_conn_writev_stream_versioned(ngtcp2_conn * a0, ngtcp2_path * a1, int a2, ngtcp2_pkt_info * a3, uint8_t * a4, size_t a5, ngtcp2_ssize * a6, uint32_t a7, int64_t a8, const ngtcp2_vec * a9, size_t a10, ngtcp2_tstamp a11) { return reinterpret_cast<decltype(&::ngtcp2_conn_writev_stream_versioned)>(fns()[28])(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11); }
void ngtcp2_connection_close_error_default(ngtcp2_connection_close_error * a0) { reinterpret_cast<decltype(&::ngtcp2_connection_close_error_default)>(fns()[29])(a0); }
void ngtcp2_connection_close_error_set_application_error(ngtcp2_connection_close_error * a0, uint64_t a1, const uint8_t * a2, size_t a3) { reinterpret_cast<decltype(&::ngtcp2_connection_close_error_set_application_error)>(fns()[30])(a0, a1, a2, a3); }
void ngtcp2_connection_close_error_set_transport_error_liberr(ngtcp2_connection_close_error * a0, int a1, const uint8_t * a2, size_t a3) { reinterpret_cast<decltype(&::ngtcp2_connection_close_error_set_transport_error_liberr)>(fns()[31])(a0, a1, a2, a3); }
// QUIC reports a TLS alert as the transport error code 0x100 plus the alert, so alert 40 becomes
// 0x128.
void ngtcp2_connection_close_error_set_transport_error_tls_alert(ngtcp2_connection_close_error * a0, uint8_t a1, const uint8_t * a2, size_t a3) { reinterpret_cast<decltype(&::ngtcp2_connection_close_error_set_transport_error_tls_alert)>(fns()[32])(a0, a1, a2, a3); }
// The answer depends only on bit 0x2 of the ID: 0, 1 and 4 are bidirectional, 2 and 3 are not.
int ngtcp2_is_bidi_stream(int64_t a0) { return reinterpret_cast<decltype(&::ngtcp2_is_bidi_stream)>(fns()[33])(a0); }
// Points the path's addresses at buffers inside the same struct, so a plain copy would still refer
// to the original's buffers.
void ngtcp2_path_storage_zero(ngtcp2_path_storage * a0) { reinterpret_cast<decltype(&::ngtcp2_path_storage_zero)>(fns()[34])(a0); }
// a3 is the connection ID length the caller chose for itself; packets with a short header do not
// carry it.
int ngtcp2_pkt_decode_version_cid(ngtcp2_version_cid * a0, const uint8_t * a1, size_t a2, size_t a3) { return reinterpret_cast<decltype(&::ngtcp2_pkt_decode_version_cid)>(fns()[35])(a0, a1, a2, a3); }
// Must run before the caller sets fields of its own, because it overwrites them with defaults.
void ngtcp2_settings_default_versioned(int a0, ngtcp2_settings * a1) { reinterpret_cast<decltype(&::ngtcp2_settings_default_versioned)>(fns()[36])(a0, a1); }
// The text lives in the library, which stays loaded until exit, so callers keep the pointer
// without freeing it.
const char * ngtcp2_strerror(int a0) { return reinterpret_cast<decltype(&::ngtcp2_strerror)>(fns()[37])(a0); }
void ngtcp2_transport_params_default_versioned(int a0, ngtcp2_transport_params * a1) { reinterpret_cast<decltype(&::ngtcp2_transport_params_default_versioned)>(fns()[38])(a0, a1); }

}  // extern "C"
