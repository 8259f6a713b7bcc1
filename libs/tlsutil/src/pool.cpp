#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include "errs/error.h"
#include "tlsutil/config.h"

namespace tlsutil {

namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

// One armoured block: its label and the whole text from BEGIN to END line.
struct Block {
  std::string_view label;
  std::string_view text;
};

// Finds the next block at or after pos; false when there is none. A BEGIN
// without its matching END ends the scan, like running off the end.
bool nextBlock(std::string_view pem, size_t& pos, Block& out) {
  for (;;) {
    size_t b = pem.find(kBegin, pos);
    if (b == std::string_view::npos) return false;
    // Armour only counts at the start of a line.
    if (b != 0 && pem[b - 1] != '\n' && pem[b - 1] != '\r') {
      pos = b + 1;
      continue;
    }
    size_t labelStart = b + kBegin.size();
    size_t labelEnd = pem.find(kDashes, labelStart);
    size_t eol = pem.find('\n', labelStart);
    if (labelEnd == std::string_view::npos || (eol != std::string_view::npos && labelEnd > eol)) {
      pos = labelStart;
      continue;
    }
    std::string_view label = pem.substr(labelStart, labelEnd - labelStart);
    std::string endLine = std::string(kEnd) + std::string(label) + std::string(kDashes);
    size_t e = pem.find(endLine, labelEnd);
    if (e == std::string_view::npos) return false;
    out.label = label;
    out.text = pem.substr(b, e + endLine.size() - b);
    pos = e + endLine.size();
    return true;
  }
}

// The DER form of one PEM certificate block; empty when it does not parse.
std::string certificateDER(std::string_view block) {
  gnutls_x509_crt_t crt;
  if (gnutls_x509_crt_init(&crt) < 0) return {};
  std::string der;
  gnutls_datum_t in{reinterpret_cast<unsigned char*>(const_cast<char*>(block.data())),
                    static_cast<unsigned>(block.size())};
  if (gnutls_x509_crt_import(crt, &in, GNUTLS_X509_FMT_PEM) >= 0) {
    gnutls_datum_t out{nullptr, 0};
    if (gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_DER, &out) >= 0) {
      der.assign(reinterpret_cast<const char*>(out.data), out.size);
      gnutls_free(out.data);
    }
  }
  gnutls_x509_crt_deinit(crt);
  return der;
}

}  // namespace

std::shared_ptr<const CertPool> PoolFromPEM(std::string_view pem) {
  auto pool = std::make_shared<CertPool>();
  size_t pos = 0;
  Block blk;
  while (nextBlock(pem, pos, blk)) {
    if (blk.label != "CERTIFICATE") continue;
    // Encrypted or otherwise annotated blocks carry headers; they are not
    // plain certificates.
    if (blk.text.find(':') != std::string_view::npos) continue;
    std::string der = certificateDER(blk.text);
    if (!der.empty()) pool->add(std::move(der));
  }
  if (pool->size() == 0) errs::raise("tlsutil: no certificates in PEM");
  return pool;
}

}  // namespace tlsutil
