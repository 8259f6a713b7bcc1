/*
 * Decides whether a TLS peer is the server the client meant to reach. verifyPeer copies the
 * presented chain, lets GnuTLS check it against the session's roots, matches the leaf's subject
 * alternative names against the configured server name, and last checks that an application
 * protocol was agreed. The first failure is returned as an error and an empty error means success.
 * Server names that parse as IP addresses are compared as bytes, others as DNS names.
 */
#include <arpa/inet.h>

#include <cstring>

#include <gnutls/x509.h>

#include "strs/strs.h"
#include "tlsutil/gnutls_client.h"

namespace tlsutil {

namespace {

// A parsed certificate, released on scope exit.
class Crt {
public:
  // Does not throw: after a failure get() returns null, which the caller has to test.
  explicit Crt(const std::string& der) {
    if (gnutls_x509_crt_init(&c_) < 0) {
      c_ = nullptr;
      return;
    }
    gnutls_datum_t d{reinterpret_cast<unsigned char*>(const_cast<char*>(der.data())), static_cast<unsigned>(der.size())};
    if (gnutls_x509_crt_import(c_, &d, GNUTLS_X509_FMT_DER) < 0) {
      gnutls_x509_crt_deinit(c_);
      c_ = nullptr;
    }
  }
  ~Crt() {
    if (c_) gnutls_x509_crt_deinit(c_);
  }
  Crt(const Crt&) = delete;
  Crt& operator=(const Crt&) = delete;
  gnutls_x509_crt_t get() const { return c_; }

private:
  gnutls_x509_crt_t c_ = nullptr;
};

struct SANs {
  std::vector<std::string> dns;
  std::vector<std::string> ips;  // raw address bytes (4 or 16)
};

// Asks for names by rising index until GnuTLS reports that no more exist. Kinds other than DNS and
// IP are passed over.
SANs subjectAltNames(gnutls_x509_crt_t crt) {
  SANs out;
  for (unsigned i = 0;; i++) {
    char buf[1024];
    // Reset on each round, because the call overwrites it with the length of the name it found.
    size_t size = sizeof buf;
    unsigned critical = 0;
    int t = gnutls_x509_crt_get_subject_alt_name(crt, i, buf, &size, &critical);
    if (t == GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE) break;
    if (t == GNUTLS_E_SHORT_MEMORY_BUFFER) continue;  // far longer than any name we could match
    if (t < 0) break;
    if (t == GNUTLS_SAN_DNSNAME) out.dns.emplace_back(buf, size);
    if (t == GNUTLS_SAN_IPADDRESS) out.ips.emplace_back(buf, size);
  }
  return out;
}

// IPv4 addresses compare equal in their 4-byte and IPv4-mapped forms.
std::string canonicalIP(std::string raw) {
  static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (raw.size() == 16 && std::memcmp(raw.data(), mapped, 12) == 0) return raw.substr(12);
  return raw;
}

// Used for messages only; the length of raw picks the address family.
std::string ipText(const std::string& raw) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (raw.size() == 4) inet_ntop(AF_INET, raw.data(), buf, sizeof buf);
  else if (raw.size() == 16) inet_ntop(AF_INET6, raw.data(), buf, sizeof buf);
  else return "<invalid IP>";
  return buf;
}

// The bytes of an IP literal, empty when s is not one.
std::string parseIP(std::string s) {
  // "[::1]" becomes "::1", since inet_pton does not accept brackets.
  if (s.size() >= 2 && s.front() == '[' && s.back() == ']') s = s.substr(1, s.size() - 2);
  unsigned char buf[16];
  if (inet_pton(AF_INET, s.c_str(), buf) == 1) return std::string(reinterpret_cast<char*>(buf), 4);
  // Canonical here as well, so a mapped literal equals its IPv4 form when compared with the
  // certificate.
  if (inet_pton(AF_INET6, s.c_str(), buf) == 1) return canonicalIP(std::string(reinterpret_cast<char*>(buf), 16));
  return {};
}

// Makes "CONSOLE.Example." and "console.example" equal: one final dot is dropped and case is
// ignored.
std::string trimDot(std::string s) {
  if (!s.empty() && s.back() == '.') s.pop_back();
  return strs::toLower(s);
}

// A DNS SAN pattern matches the host exactly or, with a leading "*.",
// any single leftmost label; wildcards elsewhere match nothing.
bool matchHostname(std::string pattern, std::string host) {
  pattern = trimDot(std::move(pattern));
  host = trimDot(std::move(host));
  if (pattern.empty() || host.empty()) return false;
  if (pattern == host) return true;
  if (pattern.size() < 3 || pattern.compare(0, 2, "*.") != 0) return false;
  size_t dot = host.find('.');
  if (dot == std::string::npos || dot == 0) return false;
  // Compares from the host's first dot on. With "*.tunnel.example", host a.tunnel.example leaves
  // ".tunnel.example" and matches; a.b.tunnel.example leaves ".b.tunnel.example" and does not, nor
  // does tunnel.example, which leaves ".example".
  return host.substr(dot) == pattern.substr(1);
}

// The key purpose is the only extra demand handed to GnuTLS; the server name is left to
// verifyHostname. A negative rc means the check could not be carried out, while status holds what
// it found.
errs::Error chainError(gnutls_session_t session) {
  gnutls_typed_vdata_st purpose{};
  purpose.type = GNUTLS_DT_KEY_PURPOSE_OID;
  purpose.data = reinterpret_cast<unsigned char*>(const_cast<char*>(GNUTLS_KP_TLS_WWW_SERVER));
  unsigned status = 0;
  int rc = gnutls_certificate_verify_peers(session, &purpose, 1, &status);
  if (rc < 0) return errs::Newf("x509: verification failed: {}", gnutls_strerror(rc));
  if (status == 0) return {};
  // Several bits can be set at once, so the order of these tests picks the message: an expired
  // certificate from an unknown signer is reported as unknown authority.
  if (status & (GNUTLS_CERT_SIGNER_NOT_FOUND | GNUTLS_CERT_SIGNER_NOT_CA)) {
    return errs::New("x509: certificate signed by unknown authority");
  }
  if (status & (GNUTLS_CERT_EXPIRED | GNUTLS_CERT_NOT_ACTIVATED)) {
    return errs::New("x509: certificate has expired or is not yet valid");
  }
  if (status & GNUTLS_CERT_PURPOSE_MISMATCH) {
    return errs::New("x509: certificate specifies an incompatible key usage");
  }
  gnutls_datum_t text{nullptr, 0};
  // Stays as the message if GnuTLS cannot describe the status.
  std::string words = "certificate is not trusted";
  if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &text, 0) >= 0) {
    words.assign(reinterpret_cast<const char*>(text.data), text.size);
    gnutls_free(text.data);
  }
  return errs::Newf("x509: {}", words);
}

}  // namespace

bool isIPLiteral(const std::string& s) { return !parseIP(s).empty(); }

errs::Error verifyHostname(const std::string& leafDER, const std::string& serverName) {
  Crt crt(leafDER);
  if (!crt.get()) return errs::New("x509: malformed server certificate");
  SANs sans = subjectAltNames(crt.get());

  if (std::string ip = parseIP(serverName); !ip.empty()) {
    std::string shown = ipText(ip);
    if (sans.ips.empty()) {
      return errs::Newf("x509: cannot validate certificate for {} because it doesn't contain any IP SANs", shown);
    }
    // Collected during the search and used only if no address matches.
    std::string valid;
    for (const auto& raw : sans.ips) {
      if (canonicalIP(raw) == ip) return {};
      if (!valid.empty()) valid += ", ";
      valid += ipText(canonicalIP(raw));
    }
    return errs::Newf("x509: certificate is valid for {}, not {}", valid, shown);
  }

  if (sans.dns.empty()) {
    return errs::Newf("x509: certificate is not valid for any names, but wanted to match {}", serverName);
  }
  for (const auto& name : sans.dns) {
    if (matchHostname(name, serverName)) return {};
  }
  return errs::Newf("x509: certificate is valid for {}, not {}", strs::join(sans.dns, ", "), serverName);
}

errs::Error verifyPeer(gnutls_session_t session, const Config& cfg) {
  std::vector<std::string> chain = peerCertificates(session);
  // Also guards chain.front() below, which needs at least one certificate.
  if (chain.empty()) return errs::New("tls: server presented no certificate");
  if (auto e = chainError(session)) return e;
  if (auto e = verifyHostname(chain.front(), cfg.serverName)) return e;
  if (!cfg.nextProtos.empty()) {
    gnutls_datum_t sel{nullptr, 0};
    if (gnutls_alpn_get_selected_protocol(session, &sel) < 0 || sel.size == 0) {
      return errs::Newf("tls: server selected none of the offered application protocols ({})",
                        strs::join(cfg.nextProtos, ", "));
    }
  }
  return {};
}

// Copies the bytes, because GnuTLS owns the list it returns. When the peer sent no certificates
// the result is empty.
std::vector<std::string> peerCertificates(gnutls_session_t session) {
  unsigned n = 0;
  const gnutls_datum_t* certs = gnutls_certificate_get_peers(session, &n);
  std::vector<std::string> out;
  for (unsigned i = 0; certs && i < n; i++) out.emplace_back(reinterpret_cast<const char*>(certs[i].data), certs[i].size);
  return out;
}

}  // namespace tlsutil
