// Client-side GnuTLS sessions configured from a tlsutil::Config, shared by
// both tunnel carriers. Verification is installed on every session and
// cannot be turned off: the handshake fails when the peer does not check out.
#pragma once

#include <string>
#include <vector>

#include <gnutls/gnutls.h>

#include "errs/error.h"
#include "tlsutil/config.h"

namespace tlsutil {

struct ClientOptions {
  // Appended to the priority string (e.g. "%DISABLE_TLS13_COMPAT_MODE").
  std::string priorityAdditions;
  // Extra gnutls_init flags; GNUTLS_CLIENT is always set.
  unsigned initFlags = 0;
};

// Owns one client session and the credentials it references. The session
// pointer slot (gnutls_session_set_ptr) is left free for the carrier.
class ClientSession {
public:
  // Throws errs::Failure when the configuration is unusable (no roots, no
  // server name) or GnuTLS refuses the settings.
  explicit ClientSession(const Config& cfg, const ClientOptions& opts = {});
  ~ClientSession();
  ClientSession(const ClientSession&) = delete;
  ClientSession& operator=(const ClientSession&) = delete;

  gnutls_session_t get() const { return session_; }
  const Config& config() const { return cfg_; }

  // The error that made the handshake fail: the verification error recorded
  // during the handshake when there is one, else GnuTLS's code (or the
  // peer's alert) in words.
  errs::Error handshakeError(int gnutlsCode) const;

  // To call once the handshake completed: makes sure the peer was verified
  // (it runs the check when the handshake did not) and throws what failed.
  void confirmVerified();

private:
  static int verifyCallback(gnutls_session_t s);

  Config cfg_;
  gnutls_certificate_credentials_t cred_ = nullptr;
  gnutls_session_t session_ = nullptr;
  bool verified_ = false;
  errs::Error verifyErr_;
};

// Verifies the peer of a session against cfg: the chain up to one of
// cfg.roots with a key usage fit for a TLS server, the server name (DNS
// SANs for host names, IP SANs for IP literals) and, when cfg.nextProtos
// is not empty, that the server picked one of them. Returns the failure,
// or an empty error.
errs::Error verifyPeer(gnutls_session_t session, const Config& cfg);

// The server-name check alone, on a DER leaf certificate.
errs::Error verifyHostname(const std::string& leafDER, const std::string& serverName);

// The peer's certificate chain as DER, leaf first.
std::vector<std::string> peerCertificates(gnutls_session_t session);

// Whether s is an IPv4 or IPv6 literal (brackets allowed around IPv6).
bool isIPLiteral(const std::string& s);

}  // namespace tlsutil
