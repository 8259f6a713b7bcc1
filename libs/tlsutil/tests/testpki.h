// A throwaway PKI and a GnuTLS server on one end of a socket pair, so the
// client session can be exercised against certificates made to order.
#pragma once

#include <string>
#include <vector>

namespace testpki {

struct KeyPair {
  std::string certPEM;
  std::string keyPEM;
  std::string certDER;
};

// A self-signed CA.
KeyPair makeCA(const std::string& cn);
// A server certificate signed by ca with the given DNS and IP SANs (IP SANs
// as text, e.g. "127.0.0.1").
KeyPair makeLeaf(const KeyPair& ca, const std::vector<std::string>& dns, const std::vector<std::string>& ips);

struct ServerOptions {
  std::string priority = "NORMAL";
  std::vector<std::string> alpn;  // offered to the client when not empty
};

struct ServerResult {
  int handshakeCode = 0;
  std::string sni;         // server name the client sent, empty if none
  std::string alpn;        // protocol negotiated
};

// Runs one TLS handshake as server on fd, then echoes one record back and
// closes. Meant to run on its own thread.
ServerResult serveOnce(int fd, const KeyPair& leaf, const ServerOptions& opts);

}  // namespace testpki
