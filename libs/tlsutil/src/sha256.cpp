/*
 * Wraps GnuTLS's incremental SHA-256 and writes the digest as lowercase hex, with sha256Hex doing
 * it in one call.
 */
#include "tlsutil/sha256.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include "errs/error.h"

namespace tlsutil {

Sha256::Sha256() {
  if (gnutls_hash_init(&h_, GNUTLS_DIG_SHA256) < 0) errs::raise("sha256: cannot initialise the digest");
}

Sha256::~Sha256() {
  if (h_) gnutls_hash_deinit(h_, nullptr);
}

void Sha256::add(std::string_view bytes) { gnutls_hash(h_, bytes.data(), bytes.size()); }

std::string Sha256::hex() {
  unsigned char d[32];
  // Finishing also frees the handle, so it is cleared to keep the destructor from freeing it
  // twice.
  gnutls_hash_deinit(h_, d);
  h_ = nullptr;
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char b : d) {
    // High half first: byte 0xa7 gives "a7".
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string sha256Hex(std::string_view data) {
  Sha256 h;
  h.add(data);
  return h.hex();
}

}  // namespace tlsutil
