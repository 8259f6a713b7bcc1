/*
 * Builds GnuTLS client sessions that trust a given set of roots and check the peer during the
 * handshake. The constructor sets up credentials, priorities, SNI and ALPN, then enters the
 * session in a registry guarded by a mutex. During the handshake GnuTLS calls verifyCallback,
 * which finds the owning object there, runs verifyPeer and stores the outcome. After a failed
 * handshake the carrier asks handshakeError for the reason; after a completed one it calls
 * confirmVerified before relying on the peer.
 */
#include <mutex>
#include <unordered_map>

#include <gnutls/x509.h>

#include "strs/strs.h"
#include "tlsutil/gnutls_client.h"

namespace tlsutil {

const errs::Error ErrUnverified = errs::Error::sentinel("tls: the peer's certificate did not verify");

namespace {

// The verify callback only gets the session, and the carrier may own the
// session's user pointer (ngtcp2 does), so sessions are found here.
std::mutex registryMu;
// Hold registryMu while using the map. It is allocated once and not deleted, so a session
// destroyed during program exit can still remove its entry.
std::unordered_map<gnutls_session_t, ClientSession*>& registry() {
  static auto* m = new std::unordered_map<gnutls_session_t, ClientSession*>();
  return *m;
}

[[noreturn]] void gnutlsFail(const char* what, int code) {
  errs::raisef("tlsutil: {}: {}", what, gnutls_strerror(code));
}

// Drops every protocol version from NORMAL and adds back the allowed ones. With minVersion TLS12
// the result is "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2"; additions follow after a colon,
// which is inserted unless they already begin with one.
std::string priorities(const Config& cfg, const ClientOptions& opts) {
  std::string p = "NORMAL:-VERS-ALL:+VERS-TLS1.3";
  if (cfg.minVersion == Version::TLS12) p += ":+VERS-TLS1.2";
  if (!opts.priorityAdditions.empty()) {
    if (opts.priorityAdditions.front() != ':') p += ':';
    p += opts.priorityAdditions;
  }
  return p;
}

// Alert descriptions in the words peers commonly log them with.
std::string alertText(gnutls_alert_description_t a) {
  switch (a) {
    case GNUTLS_A_PROTOCOL_VERSION:
      return "protocol version not supported";
    case GNUTLS_A_HANDSHAKE_FAILURE:
      return "handshake failure";
    case GNUTLS_A_BAD_CERTIFICATE:
      return "bad certificate";
    case GNUTLS_A_UNKNOWN_CA:
      return "unknown certificate authority";
    case GNUTLS_A_UNRECOGNIZED_NAME:
      return "unrecognized name";
    case GNUTLS_A_NO_APPLICATION_PROTOCOL:
      return "no application protocol";
    case GNUTLS_A_INTERNAL_ERROR:
      return "internal error";
    default: {
      // GnuTLS returns null for an alert number it does not know, hence the fallback text.
      const char* name = gnutls_alert_get_name(a);
      return strs::toLower(name ? name : "unknown alert");
    }
  }
}

// SNI carries the name without a trailing dot: "CONSOLE.Example." is sent as "CONSOLE.Example",
// with its case kept.
std::string hostForSNI(std::string name) {
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

// The check's own words, matched by ErrUnverified.
errs::Error unverified(const errs::Error& err) {
  // An empty error stays empty, so callers can still test the result for success.
  return err ? errs::Error::wrap(err.message(), ErrUnverified) : err;
}

}  // namespace

// Works from the copy in cfg_, so the caller's Config may go away afterwards. Roots and server
// name are checked before anything is allocated.
ClientSession::ClientSession(const Config& cfg, const ClientOptions& opts) : cfg_(cfg) {
  if (!cfg_.roots || cfg_.roots->size() == 0) errs::raise("tlsutil: TLS config has no root certificates");
  if (cfg_.serverName.empty()) errs::raise("tlsutil: TLS config has no server name");

  // Any failure below leaves partly built members that the destructor does
  // not see, so they are released on the way out here.
  struct Guard {
    ClientSession* s;
    bool armed = true;
    // The session goes first because it refers to the credentials.
    ~Guard() {
      if (!armed) return;
      if (s->session_) gnutls_deinit(s->session_);
      if (s->cred_) gnutls_certificate_free_credentials(s->cred_);
    }
  } guard{this};

  int rc = gnutls_certificate_allocate_credentials(&cred_);
  if (rc < 0) gnutlsFail("credentials", rc);
  for (const auto& der : cfg_.roots->der()) {
    gnutls_datum_t d{reinterpret_cast<unsigned char*>(const_cast<char*>(der.data())),
                     static_cast<unsigned>(der.size())};
    rc = gnutls_certificate_set_x509_trust_mem(cred_, &d, GNUTLS_X509_FMT_DER);
    if (rc < 0) gnutlsFail("root certificate", rc);
  }

  rc = gnutls_init(&session_, GNUTLS_CLIENT | opts.initFlags);
  if (rc < 0) gnutlsFail("session", rc);
  std::string prio = priorities(cfg_, opts);
  const char* errPos = nullptr;
  rc = gnutls_priority_set_direct(session_, prio.c_str(), &errPos);
  // On a syntax error errPos points at the part GnuTLS could not read, which makes a shorter
  // message than the whole string.
  if (rc < 0) errs::raisef("tlsutil: priority {}: {}", strs::quote(errPos ? errPos : prio), gnutls_strerror(rc));
  rc = gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, cred_);
  if (rc < 0) gnutlsFail("credentials", rc);

  // IP literals are verified against IP SANs and never sent as SNI.
  if (!isIPLiteral(cfg_.serverName)) {
    std::string sni = hostForSNI(cfg_.serverName);
    rc = gnutls_server_name_set(session_, GNUTLS_NAME_DNS, sni.data(), sni.size());
    if (rc < 0) gnutlsFail("server name", rc);
  }

  if (!cfg_.nextProtos.empty()) {
    std::vector<gnutls_datum_t> protos;
    for (const auto& p : cfg_.nextProtos) {
      // ALPN stores a name's length in one byte and forbids empty names, so 1 to 255 bytes fit.
      if (p.empty() || p.size() > 255) errs::raisef("tlsutil: invalid ALPN protocol {}", strs::quote(p));
      protos.push_back({reinterpret_cast<unsigned char*>(const_cast<char*>(p.data())), static_cast<unsigned>(p.size())});
    }
    rc = gnutls_alpn_set_protocols(session_, protos.data(), static_cast<unsigned>(protos.size()), GNUTLS_ALPN_MANDATORY);
    if (rc < 0) gnutlsFail("ALPN", rc);
  }

  {
    // Registering after the GnuTLS calls that can fail means a constructor that throws there
    // leaves no entry pointing at a dead object.
    std::lock_guard<std::mutex> g(registryMu);
    registry()[session_] = this;
  }
  gnutls_session_set_verify_function(session_, &ClientSession::verifyCallback);
  guard.armed = false;
}

// The entry is erased before the session is freed. In the other order a new session could be given
// the same address, and this erase would then remove its entry.
ClientSession::~ClientSession() {
  {
    std::lock_guard<std::mutex> g(registryMu);
    registry().erase(session_);
  }
  gnutls_deinit(session_);
  gnutls_certificate_free_credentials(cred_);
}

// Runs inside gnutls_handshake; a nonzero result aborts it. The lock covers only the lookup, so
// checks on different sessions do not wait for one another.
int ClientSession::verifyCallback(gnutls_session_t s) {
  ClientSession* self = nullptr;
  {
    std::lock_guard<std::mutex> g(registryMu);
    auto it = registry().find(s);
    if (it != registry().end()) self = it->second;
  }
  if (!self) return -1;  // a session we did not configure is never trusted
  self->verifyErr_ = unverified(verifyPeer(s, self->cfg_));
  self->verified_ = !self->verifyErr_;
  return self->verifyErr_ ? -1 : 0;
}

errs::Error ClientSession::handshakeError(int code) const {
  // The recorded error comes first because GnuTLS's own code would only say that the certificate
  // was refused, not why.
  if (verifyErr_) return verifyErr_;
  if (code == GNUTLS_E_FATAL_ALERT_RECEIVED) {
    return errs::Newf("remote error: tls: {}", alertText(gnutls_alert_get(session_)));
  }
  if (code == GNUTLS_E_UNSUPPORTED_VERSION_PACKET) {
    return errs::New("tls: server offered an unsupported protocol version");
  }
  if (code == GNUTLS_E_PREMATURE_TERMINATION || code == GNUTLS_E_PULL_ERROR || code == GNUTLS_E_PUSH_ERROR) {
    return errs::Newf("tls: connection lost during the handshake: {}", gnutls_strerror(code));
  }
  return errs::Newf("tls: {}", gnutls_strerror(code));
}

void ClientSession::confirmVerified() {
  // After a successful callback this is skipped and nothing is thrown; otherwise the whole check
  // runs now and its result replaces the stored one.
  if (!verified_) {
    verifyErr_ = unverified(verifyPeer(session_, cfg_));
    verified_ = !verifyErr_;
  }
  if (verifyErr_) errs::raise(verifyErr_);
}

}  // namespace tlsutil
