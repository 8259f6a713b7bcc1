// SHA-256 through the one TLS stack the program links, with the digest as
// the 64 lowercase hex digits that release manifests and keys are written in.
#pragma once

#include <string>
#include <string_view>

struct hash_hd_st;

namespace tlsutil {

class Sha256 {
public:
  Sha256();  // throws when the digest cannot be set up
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void add(std::string_view bytes);
  // The digest of everything added; the object is spent afterwards.
  std::string hex();

private:
  hash_hd_st* h_ = nullptr;
};

std::string sha256Hex(std::string_view data);

}  // namespace tlsutil
