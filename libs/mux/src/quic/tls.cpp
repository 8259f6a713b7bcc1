// The GnuTLS side of a QUIC client connection.
#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>

#include "conn.h"
#include "strs/strs.h"

namespace mux::quic {

namespace {

// QUIC carries TLS 1.3 only, and forbids the middlebox-compatibility mode.
constexpr const char* kPriority = "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE";

errs::Error gnutlsError(const char* what, int rc) {
  return errs::Newf("tls: {}: {}", what, gnutls_strerror(rc));
}

void check(const char* what, int rc) {
  if (rc < 0) errs::raise(gnutlsError(what, rc));
}

ngtcp2_conn* connOf(ngtcp2_crypto_conn_ref* ref) {
  return static_cast<Conn*>(ref->user_data)->conn;
}

}  // namespace

void Conn::setupTLS(const tlsutil::Config& cfg, const std::string& serverName) {
  if (!cfg.roots || cfg.roots->size() == 0) errs::raise("tls: the configuration trusts no root certificates");
  if (serverName.empty()) errs::raise("tls: no server name to verify");

  check("credentials", gnutls_certificate_allocate_credentials(&cred_));
  for (const std::string& der : cfg.roots->der()) {
    gnutls_datum_t d{reinterpret_cast<unsigned char*>(const_cast<char*>(der.data())), unsigned(der.size())};
    check("trust root", gnutls_certificate_set_x509_trust_mem(cred_, &d, GNUTLS_X509_FMT_DER));
  }

  check("init", gnutls_init(&tls_, GNUTLS_CLIENT));
  const char* errPos = nullptr;
  check("priority", gnutls_priority_set_direct(tls_, kPriority, &errPos));
  check("credentials", gnutls_credentials_set(tls_, GNUTLS_CRD_CERTIFICATE, cred_));
  // An IP literal is checked against the certificate's IP addresses and is
  // never sent as SNI.
  if (!isIPLiteral(serverName))
    check("server name", gnutls_server_name_set(tls_, GNUTLS_NAME_DNS, serverName.data(), serverName.size()));
  gnutls_session_set_verify_cert(tls_, serverName.c_str(), 0);

  alpn_ = cfg.nextProtos;
  std::vector<gnutls_datum_t> protos;
  for (const std::string& p : alpn_)
    protos.push_back({reinterpret_cast<unsigned char*>(const_cast<char*>(p.data())), unsigned(p.size())});
  check("alpn", gnutls_alpn_set_protocols(tls_, protos.data(), unsigned(protos.size()), 0));

  if (ngtcp2_crypto_gnutls_configure_client_session(tls_) != 0) errs::raise("tls: cannot configure QUIC session");
  ref_.get_conn = connOf;
  ref_.user_data = this;
  gnutls_session_set_ptr(tls_, &ref_);
}

// Called when the TLS handshake finished: the server must have picked one
// of our application protocols. The certificate chain was verified during
// the handshake.
errs::Error checkHandshake(gnutls_session_t tls, const std::vector<std::string>& alpn,
                           std::vector<std::string>& peerCerts) {
  gnutls_datum_t sel{};
  if (gnutls_alpn_get_selected_protocol(tls, &sel) != 0)
    return errs::New("tls: server did not select an application protocol");
  std::string chosen(reinterpret_cast<const char*>(sel.data), sel.size);
  if (std::find(alpn.begin(), alpn.end(), chosen) == alpn.end())
    return errs::Newf("tls: server selected unoffered application protocol {}", strs::quote(chosen));
  unsigned n = 0;
  const gnutls_datum_t* certs = gnutls_certificate_get_peers(tls, &n);
  for (unsigned i = 0; i < n; i++) peerCerts.emplace_back(reinterpret_cast<const char*>(certs[i].data), certs[i].size);
  return {};
}

errs::Error Conn::tlsFailure() const {
  unsigned status = gnutls_session_get_verify_cert_status(tls_);
  if (status != 0) {
    gnutls_datum_t out{};
    std::string text = "certificate rejected";
    if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &out, 0) == 0) {
      text.assign(reinterpret_cast<const char*>(out.data), out.size);
      gnutls_free(out.data);
    }
    return errs::Newf("tls: certificate verification failed: {}", text);
  }
  int rc = ngtcp2_conn_get_tls_error(conn);
  if (rc < 0) return gnutlsError("handshake failed", rc);
  return errs::New("tls: handshake failed");
}

}  // namespace mux::quic
