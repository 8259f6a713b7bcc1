// The GnuTLS side of a QUIC client connection: the shared client session
// (only the configuration's roots, the server name, ALPN, all checked during
// the handshake) wired to ngtcp2's crypto helper.
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include "conn.h"
#include "tlsutil/gnutls_client.h"

namespace mux::quic {

namespace {

ngtcp2_conn* connOf(ngtcp2_crypto_conn_ref* ref) { return static_cast<Conn*>(ref->user_data)->conn; }

}  // namespace

void Conn::setupTLS(const tlsutil::Config& cfg, const std::string& serverName) {
  tlsutil::Config own = cfg;
  own.serverName = serverName;
  // QUIC carries TLS 1.3 only and forbids its middlebox-compatibility mode.
  own.minVersion = tlsutil::Version::TLS13;
  tls_ = std::make_unique<tlsutil::ClientSession>(own, tlsutil::ClientOptions{"%DISABLE_TLS13_COMPAT_MODE", 0});
  // Installs the secret and alert hooks and the transport-parameters
  // extension; the session's pointer slot must then hold the crypto
  // helper's connection reference.
  if (ngtcp2_crypto_gnutls_configure_client_session(tls_->get()) != 0)
    errs::raise("tls: cannot configure the QUIC session");
  ref_.get_conn = connOf;
  ref_.user_data = this;
  gnutls_session_set_ptr(tls_->get(), &ref_);
}

// Runs when the TLS handshake finished; the verification (chain, name, and
// that the server picked one of our application protocols) normally ran
// inside it already.
errs::Error Conn::checkHandshake() {
  errs::Error e = errs::capture([&] { tls_->confirmVerified(); });
  if (!e) peerCerts = tlsutil::peerCertificates(tls_->get());
  return e;
}

errs::Error Conn::tlsFailure() const {
  // ngtcp2's GnuTLS helper does not record GnuTLS's code; a failure
  // without one is the peer check refusing (handshakeError then returns
  // the recorded verification error).
  int rc = ngtcp2_conn_get_tls_error(conn);
  return tls_->handshakeError(rc < 0 ? rc : GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR);
}

}  // namespace mux::quic
