// Client TLS settings shared by both carriers, and certificate pools.
#pragma once

#include "errs/error.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tlsutil {

// A set of trusted CA certificates (DER), opaque outside this package.
class CertPool {
public:
  const std::vector<std::string>& der() const { return der_; }
  void add(std::string der) { der_.push_back(std::move(der)); }
  size_t size() const { return der_.size(); }

private:
  std::vector<std::string> der_;
};

// Every certificate in pem; throws "tlsutil: no certificates in PEM" when
// none parses. Blocks that are not certificates are skipped.
std::shared_ptr<const CertPool> PoolFromPEM(std::string_view pem);

enum class Version { TLS12, TLS13 };

// Matched by every failure of the peer's certificate check (untrusted,
// expired, another name): trying again will not change the answer.
extern const errs::Error ErrUnverified;

// What the client verifies and offers. There is deliberately no switch to
// skip verification.
struct Config {
  std::shared_ptr<const CertPool> roots;  // required: the only trusted CAs
  std::string serverName;                 // host name or IP literal to verify
  std::vector<std::string> nextProtos;    // ALPN values offered
  Version minVersion = Version::TLS13;
};

}  // namespace tlsutil
