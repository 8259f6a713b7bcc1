/*
 * Builds a self-signed CA certificate in memory with GnuTLS and returns its PEM text and SHA-256
 * fingerprint. generateCA creates a key, fills in the certificate fields, signs with that same key
 * and then exports the result. Each GnuTLS status goes through check, which turns an error into a
 * raised failure, while the owning pointers free the handles on both the normal and the failing
 * path. The order matters: fields have to be set before signing, and the export and fingerprint
 * have to follow it.
 */
#include "ca.h"

#include <ctime>
#include <memory>
#include <type_traits>
#include <vector>

#include <fmt/core.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include "errs/error.h"

namespace devconsole {

namespace {

// GnuTLS reports errors as negative codes, so zero and positive results pass; what names the
// failing step in the message.
void check(int rc, const char* what) {
  if (rc < 0) errs::raisef("generate CA: {}: {}", what, gnutls_strerror(rc));
}

struct KeyDeleter {
  void operator()(gnutls_x509_privkey_t k) const { gnutls_x509_privkey_deinit(k); }
};
struct CrtDeleter {
  void operator()(gnutls_x509_crt_t c) const { gnutls_x509_crt_deinit(c); }
};
using KeyPtr = std::unique_ptr<std::remove_pointer_t<gnutls_x509_privkey_t>, KeyDeleter>;
using CrtPtr = std::unique_ptr<std::remove_pointer_t<gnutls_x509_crt_t>, CrtDeleter>;

}  // namespace

GeneratedCA generateCA(const std::string& commonName) {
  gnutls_x509_privkey_t rawKey = nullptr;
  check(gnutls_x509_privkey_init(&rawKey), "key init");
  KeyPtr key(rawKey);
  // The macro packs a curve into the bits argument, so this picks the P-256 curve itself and not
  // just a key size.
  check(gnutls_x509_privkey_generate(key.get(), GNUTLS_PK_ECDSA,
                                     GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0),
        "key");

  gnutls_x509_crt_t rawCrt = nullptr;
  check(gnutls_x509_crt_init(&rawCrt), "certificate init");
  CrtPtr crt(rawCrt);
  check(gnutls_x509_crt_set_version(crt.get(), 3), "version");
  unsigned char serial[16];
  check(gnutls_rnd(GNUTLS_RND_NONCE, serial, sizeof serial), "serial");
  // DER integers are signed, so a set top bit would read as negative: a first byte of 0xff becomes
  // 0x7f.
  serial[0] &= 0x7f;  // positive
  check(gnutls_x509_crt_set_serial(crt.get(), serial, sizeof serial), "serial");
  std::time_t now = std::time(nullptr);
  // Starting an hour back lets a client whose clock runs slightly behind accept the certificate at
  // once.
  check(gnutls_x509_crt_set_activation_time(crt.get(), now - 3600), "activation");
  check(gnutls_x509_crt_set_expiration_time(crt.get(), now + 365 * 24 * 3600), "expiration");
  check(gnutls_x509_crt_set_dn_by_oid(crt.get(), GNUTLS_OID_X520_COMMON_NAME, 0, commonName.data(),
                                      static_cast<unsigned>(commonName.size())),
        "subject");
  check(gnutls_x509_crt_set_key(crt.get(), key.get()), "public key");
  // 1 marks the certificate as a CA, and -1 leaves the path length without a limit.
  check(gnutls_x509_crt_set_basic_constraints(crt.get(), 1, -1), "basic constraints");
  check(gnutls_x509_crt_set_key_usage(crt.get(), GNUTLS_KEY_KEY_CERT_SIGN | GNUTLS_KEY_CRL_SIGN), "key usage");
  unsigned char keyID[64];
  size_t keyIDSize = sizeof keyID;
  // keyIDSize goes in as the buffer's capacity and comes back as the length written, which the
  // next call relies on.
  check(gnutls_x509_crt_get_key_id(crt.get(), 0, keyID, &keyIDSize), "key id");
  check(gnutls_x509_crt_set_subject_key_id(crt.get(), keyID, keyIDSize), "subject key id");
  // Passing the certificate as its own issuer makes it self-signed. The signature covers the
  // fields set above, so any new field belongs before this call.
  check(gnutls_x509_crt_sign2(crt.get(), crt.get(), key.get(), GNUTLS_DIG_SHA256, 0), "sign");

  GeneratedCA out;
  gnutls_datum_t pem{nullptr, 0};
  check(gnutls_x509_crt_export2(crt.get(), GNUTLS_X509_FMT_PEM, &pem), "export");
  out.pem.assign(reinterpret_cast<const char*>(pem.data), pem.size);
  // The export allocated this buffer, so it is released here, after the text has been copied out.
  gnutls_free(pem.data);

  unsigned char digest[32];
  size_t digestSize = sizeof digest;
  check(gnutls_x509_crt_get_fingerprint(crt.get(), GNUTLS_DIG_SHA256, digest, &digestSize), "fingerprint");
  out.fingerprint = "sha256:";
  for (size_t i = 0; i < digestSize; ++i) out.fingerprint += fmt::format("{:02x}", digest[i]);
  return out;
}

}  // namespace devconsole
