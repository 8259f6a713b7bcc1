// A throwaway PKI and a GnuTLS server on one end of a socket pair, so the
// client session can be exercised against certificates made to order.
#pragma once

#include <functional>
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
  // A session ticket goes out just before the echo, so that the client
  // finds a post-handshake message with data right behind it.
  bool ticketBeforeEcho = false;
  // Called once the echo is sent; the server then keeps the connection
  // open until the client hangs up.
  std::function<void()> echoed = nullptr;
};

struct ServerResult {
  int handshakeCode = 0;
  std::string sni;         // server name the client sent, empty if none
  std::string alpn;        // protocol negotiated
};

// Runs one TLS handshake as server on fd, then echoes one record back and
// closes (or waits for the client to, see ServerOptions::echoed). Meant to run on its own thread.
ServerResult serveOnce(int fd, const KeyPair& leaf, const ServerOptions& opts);

}  // namespace testpki
