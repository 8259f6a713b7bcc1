// Written by scripts/dynload-stubs from symbols/ngtcp2_crypto_gnutls.txt: edit the list, not this file.
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include "dynload/table.h"

namespace {

// Supplies the ngtcp2 crypto callbacks for GnuTLS as functions of the same name that pass their
// arguments on to the shared library. The first call to one of them makes fns() load the library
// and look up every name in this array; later calls go straight through the stored addresses.
// Array order is part of the contract: the stub for ngtcp2_crypto_encrypt_cb uses slot 4 because
// its name is the fifth entry, so an insertion shifts the slots of all names after it.
constexpr const char* kNames[] = {
    "ngtcp2_crypto_client_initial_cb",
    "ngtcp2_crypto_decrypt_cb",
    "ngtcp2_crypto_delete_crypto_aead_ctx_cb",
    "ngtcp2_crypto_delete_crypto_cipher_ctx_cb",
    "ngtcp2_crypto_encrypt_cb",
    "ngtcp2_crypto_get_path_challenge_data_cb",
    "ngtcp2_crypto_gnutls_configure_client_session",
    "ngtcp2_crypto_hp_mask_cb",
    "ngtcp2_crypto_recv_crypto_data_cb",
    "ngtcp2_crypto_recv_retry_cb",
    "ngtcp2_crypto_update_key_cb",
    "ngtcp2_crypto_version_negotiation_cb",
};

// The function-local static puts off loading until a stub is first called, and the language runs
// the constructor once even when several threads arrive together. If it throws, the static stays
// uninitialised and the next call tries again.
void* const* fns() {
  static const dynload::Table table(HV_SONAME_NGTCP2_CRYPTO_GNUTLS, kNames);
  return table.functions();
}

}  // namespace

extern "C" {

// decltype takes the signature from the header's declaration, so the cast cannot drift from it.
// Nothing checks the slot number, though: a wrong one still compiles and calls another function.
int ngtcp2_crypto_client_initial_cb(ngtcp2_conn * a0, void * a1) { return reinterpret_cast<decltype(&::ngtcp2_crypto_client_initial_cb)>(fns()[0])(a0, a1); }
// Decrypt and encrypt have identical signatures, so only slots 1 and 4 tell them apart.
int ngtcp2_crypto_decrypt_cb(uint8_t * a0, const ngtcp2_crypto_aead * a1, const ngtcp2_crypto_aead_ctx * a2, const uint8_t * a3, size_t a4, const uint8_t * a5, size_t a6, const uint8_t * a7, size_t a8) { return reinterpret_cast<decltype(&::ngtcp2_crypto_decrypt_cb)>(fns()[1])(a0, a1, a2, a3, a4, a5, a6, a7, a8); }
void ngtcp2_crypto_delete_crypto_aead_ctx_cb(ngtcp2_conn * a0, ngtcp2_crypto_aead_ctx * a1, void * a2) { reinterpret_cast<decltype(&::ngtcp2_crypto_delete_crypto_aead_ctx_cb)>(fns()[2])(a0, a1, a2); }
void ngtcp2_crypto_delete_crypto_cipher_ctx_cb(ngtcp2_conn * a0, ngtcp2_crypto_cipher_ctx * a1, void * a2) { reinterpret_cast<decltype(&::ngtcp2_crypto_delete_crypto_cipher_ctx_cb)>(fns()[3])(a0, a1, a2); }
int ngtcp2_crypto_encrypt_cb(uint8_t * a0, const ngtcp2_crypto_aead * a1, const ngtcp2_crypto_aead_ctx * a2, const uint8_t * a3, size_t a4, const uint8_t * a5, size_t a6, const uint8_t * a7, size_t a8) { return reinterpret_cast<decltype(&::ngtcp2_crypto_encrypt_cb)>(fns()[4])(a0, a1, a2, a3, a4, a5, a6, a7, a8); }
int ngtcp2_crypto_get_path_challenge_data_cb(ngtcp2_conn * a0, uint8_t * a1, void * a2) { return reinterpret_cast<decltype(&::ngtcp2_crypto_get_path_challenge_data_cb)>(fns()[5])(a0, a1, a2); }
int ngtcp2_crypto_gnutls_configure_client_session(gnutls_session_t a0) { return reinterpret_cast<decltype(&::ngtcp2_crypto_gnutls_configure_client_session)>(fns()[6])(a0); }
// No lengths are passed because QUIC fixes the sizes of both the sample and the mask.
int ngtcp2_crypto_hp_mask_cb(uint8_t * a0, const ngtcp2_crypto_cipher * a1, const ngtcp2_crypto_cipher_ctx * a2, const uint8_t * a3) { return reinterpret_cast<decltype(&::ngtcp2_crypto_hp_mask_cb)>(fns()[7])(a0, a1, a2, a3); }
int ngtcp2_crypto_recv_crypto_data_cb(ngtcp2_conn * a0, ngtcp2_crypto_level a1, uint64_t a2, const uint8_t * a3, size_t a4, void * a5) { return reinterpret_cast<decltype(&::ngtcp2_crypto_recv_crypto_data_cb)>(fns()[8])(a0, a1, a2, a3, a4, a5); }
int ngtcp2_crypto_recv_retry_cb(ngtcp2_conn * a0, const ngtcp2_pkt_hd * a1, void * a2) { return reinterpret_cast<decltype(&::ngtcp2_crypto_recv_retry_cb)>(fns()[9])(a0, a1, a2); }
int ngtcp2_crypto_update_key_cb(ngtcp2_conn * a0, uint8_t * a1, uint8_t * a2, ngtcp2_crypto_aead_ctx * a3, uint8_t * a4, ngtcp2_crypto_aead_ctx * a5, uint8_t * a6, const uint8_t * a7, const uint8_t * a8, size_t a9, void * a10) { return reinterpret_cast<decltype(&::ngtcp2_crypto_update_key_cb)>(fns()[10])(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10); }
int ngtcp2_crypto_version_negotiation_cb(ngtcp2_conn * a0, uint32_t a1, const ngtcp2_cid * a2, void * a3) { return reinterpret_cast<decltype(&::ngtcp2_crypto_version_negotiation_cb)>(fns()[11])(a0, a1, a2, a3); }

}  // extern "C"
