#include "testpki.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <ctime>
#include <stdexcept>

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

namespace testpki {

namespace {

void check(int rc, const char* what) {
  if (rc < 0) throw std::runtime_error(std::string(what) + ": " + gnutls_strerror(rc));
}

std::string exportCrt(gnutls_x509_crt_t c, gnutls_x509_crt_fmt_t fmt) {
  gnutls_datum_t d{nullptr, 0};
  check(gnutls_x509_crt_export2(c, fmt, &d), "export certificate");
  std::string s(reinterpret_cast<char*>(d.data), d.size);
  gnutls_free(d.data);
  return s;
}

std::string exportKey(gnutls_x509_privkey_t k) {
  gnutls_datum_t d{nullptr, 0};
  check(gnutls_x509_privkey_export2(k, GNUTLS_X509_FMT_PEM, &d), "export key");
  std::string s(reinterpret_cast<char*>(d.data), d.size);
  gnutls_free(d.data);
  return s;
}

gnutls_datum_t datum(const std::string& s) {
  return {reinterpret_cast<unsigned char*>(const_cast<char*>(s.data())), static_cast<unsigned>(s.size())};
}

KeyPair build(const std::string& cn, bool isCA, const std::vector<std::string>& dns, const std::vector<std::string>& ips,
              const KeyPair* issuer) {
  static unsigned serial = 1;
  gnutls_x509_privkey_t key;
  gnutls_x509_crt_t crt;
  check(gnutls_x509_privkey_init(&key), "key init");
  check(gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0), "keygen");
  check(gnutls_x509_crt_init(&crt), "crt init");
  check(gnutls_x509_crt_set_version(crt, 3), "version");
  unsigned char sn[4] = {0, 0, 0, static_cast<unsigned char>(serial++)};
  check(gnutls_x509_crt_set_serial(crt, sn, sizeof sn), "serial");
  time_t now = time(nullptr);
  check(gnutls_x509_crt_set_activation_time(crt, now - 3600), "activation");
  check(gnutls_x509_crt_set_expiration_time(crt, now + 86400), "expiration");
  std::string dn = "CN=" + cn;
  const char* errp = nullptr;
  check(gnutls_x509_crt_set_dn(crt, dn.c_str(), &errp), "dn");
  check(gnutls_x509_crt_set_key(crt, key), "set key");
  check(gnutls_x509_crt_set_basic_constraints(crt, isCA ? 1 : 0, -1), "constraints");
  if (isCA) {
    check(gnutls_x509_crt_set_key_usage(crt, GNUTLS_KEY_KEY_CERT_SIGN | GNUTLS_KEY_CRL_SIGN), "usage");
  } else {
    check(gnutls_x509_crt_set_key_usage(crt, GNUTLS_KEY_DIGITAL_SIGNATURE), "usage");
    check(gnutls_x509_crt_set_key_purpose_oid(crt, GNUTLS_KP_TLS_WWW_SERVER, 0), "purpose");
  }
  for (const auto& n : dns) {
    check(gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_DNSNAME, n.data(), n.size(), GNUTLS_FSAN_APPEND), "dns san");
  }
  for (const auto& ip : ips) {
    unsigned char raw[16];
    size_t len = 4;
    if (inet_pton(AF_INET, ip.c_str(), raw) != 1) {
      if (inet_pton(AF_INET6, ip.c_str(), raw) != 1) throw std::runtime_error("bad ip " + ip);
      len = 16;
    }
    check(gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_IPADDRESS, raw, len, GNUTLS_FSAN_APPEND), "ip san");
  }
  unsigned char kid[64];
  size_t kidLen = sizeof kid;
  check(gnutls_x509_crt_get_key_id(crt, 0, kid, &kidLen), "key id");
  check(gnutls_x509_crt_set_subject_key_id(crt, kid, kidLen), "subject key id");

  if (issuer) {
    gnutls_x509_crt_t icrt;
    gnutls_x509_privkey_t ikey;
    check(gnutls_x509_crt_init(&icrt), "issuer init");
    check(gnutls_x509_privkey_init(&ikey), "issuer key init");
    auto c = datum(issuer->certPEM);
    auto k = datum(issuer->keyPEM);
    check(gnutls_x509_crt_import(icrt, &c, GNUTLS_X509_FMT_PEM), "issuer import");
    check(gnutls_x509_privkey_import(ikey, &k, GNUTLS_X509_FMT_PEM), "issuer key import");
    unsigned char ikid[64];
    size_t ikidLen = sizeof ikid;
    unsigned crit = 0;
    check(gnutls_x509_crt_get_subject_key_id(icrt, ikid, &ikidLen, &crit), "issuer key id");
    check(gnutls_x509_crt_set_authority_key_id(crt, ikid, ikidLen), "authority key id");
    check(gnutls_x509_crt_sign2(crt, icrt, ikey, GNUTLS_DIG_SHA256, 0), "sign");
    gnutls_x509_crt_deinit(icrt);
    gnutls_x509_privkey_deinit(ikey);
  } else {
    check(gnutls_x509_crt_sign2(crt, crt, key, GNUTLS_DIG_SHA256, 0), "self-sign");
  }
  KeyPair kp{exportCrt(crt, GNUTLS_X509_FMT_PEM), exportKey(key), exportCrt(crt, GNUTLS_X509_FMT_DER)};
  gnutls_x509_crt_deinit(crt);
  gnutls_x509_privkey_deinit(key);
  return kp;
}

}  // namespace

KeyPair makeCA(const std::string& cn) { return build(cn, true, {}, {}, nullptr); }

KeyPair makeLeaf(const KeyPair& ca, const std::vector<std::string>& dns, const std::vector<std::string>& ips) {
  return build("leaf", false, dns, ips, &ca);
}

ServerResult serveOnce(int fd, const KeyPair& leaf, const ServerOptions& opts) {
  ServerResult res;
  gnutls_certificate_credentials_t cred;
  gnutls_session_t s;
  check(gnutls_certificate_allocate_credentials(&cred), "server cred");
  auto c = datum(leaf.certPEM);
  auto k = datum(leaf.keyPEM);
  check(gnutls_certificate_set_x509_key_mem(cred, &c, &k, GNUTLS_X509_FMT_PEM), "server key");
  check(gnutls_init(&s, GNUTLS_SERVER | GNUTLS_NO_SIGNAL | (opts.ticketBeforeEcho ? GNUTLS_NO_AUTO_SEND_TICKET : 0)),
        "server init");
  gnutls_datum_t ticketKey{nullptr, 0};
  if (opts.ticketBeforeEcho) {
    check(gnutls_session_ticket_key_generate(&ticketKey), "ticket key");
    check(gnutls_session_ticket_enable_server(s, &ticketKey), "tickets");
  }
  check(gnutls_priority_set_direct(s, opts.priority.c_str(), nullptr), "server priority");
  check(gnutls_credentials_set(s, GNUTLS_CRD_CERTIFICATE, cred), "server cred set");
  std::vector<gnutls_datum_t> protos;
  for (const auto& p : opts.alpn) protos.push_back(datum(p));
  if (!protos.empty()) check(gnutls_alpn_set_protocols(s, protos.data(), protos.size(), 0), "server alpn");
  gnutls_transport_set_int(s, fd);
  int rc;
  do {
    rc = gnutls_handshake(s);
  } while (rc < 0 && !gnutls_error_is_fatal(rc));
  res.handshakeCode = rc;
  if (rc < 0) gnutls_alert_send_appropriate(s, rc);
  if (rc >= 0) {
    char name[256];
    size_t len = sizeof name;
    unsigned type = 0;
    if (gnutls_server_name_get(s, name, &len, &type, 0) >= 0) res.sni.assign(name, len);
    gnutls_datum_t sel{nullptr, 0};
    if (gnutls_alpn_get_selected_protocol(s, &sel) >= 0) res.alpn.assign(reinterpret_cast<char*>(sel.data), sel.size);
    char buf[256];
    ssize_t n = gnutls_record_recv(s, buf, sizeof buf);
    if (n > 0 && opts.ticketBeforeEcho) check(gnutls_session_ticket_send(s, 1, 0), "session ticket");
    if (n > 0) gnutls_record_send(s, buf, static_cast<size_t>(n));
    if (opts.echoed) {
      opts.echoed();
      while (gnutls_record_recv(s, buf, sizeof buf) > 0) {
      }
    }
    gnutls_bye(s, GNUTLS_SHUT_WR);
  }
  gnutls_deinit(s);
  gnutls_free(ticketKey.data);
  gnutls_certificate_free_credentials(cred);
  ::close(fd);
  return res;
}

}  // namespace testpki
