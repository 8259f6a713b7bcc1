// A throwaway certificate authority made at start, so /api/v1/ca serves a
// real PEM certificate without any key material living in the tree.
#pragma once

#include <string>

namespace devconsole {

struct GeneratedCA {
  std::string pem;
  std::string fingerprint;  // "sha256:" + lower-case hex of the DER
};

// A self-signed ECDSA P-256 CA certificate valid from an hour ago for a
// year; the private key is discarded. Throws errs::Failure on a GnuTLS error.
GeneratedCA generateCA(const std::string& commonName);

}  // namespace devconsole
