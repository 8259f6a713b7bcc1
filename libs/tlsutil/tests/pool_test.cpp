/*
 * Feeds PEM text to PoolFromPEM and checks which certificates end up in the pool, or that it
 * throws when none do. Certificates come from testpki, so the DER in the pool can be compared byte
 * for byte.
 */
#include <gtest/gtest.h>

#include "errs/error.h"
#include "testpki.h"
#include "tlsutil/config.h"

namespace {

// An empty result means that the pool was built.
std::string poolError(const std::string& pem) {
  try {
    tlsutil::PoolFromPEM(pem);
  } catch (const errs::Failure& f) {
    return f.what();
  }
  return {};
}

TEST(PoolFromPEM, RefusesTextWithoutCertificates) {
  auto ca = testpki::makeCA("Only Key CA");
  std::string broken = "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n";
  // The BEGIN line with its newline is 28 characters, so this takes 40 characters of the body and
  // leaves out the END line.
  std::string unterminated = "-----BEGIN CERTIFICATE-----\n" + ca.certPEM.substr(28, 40);
  for (const std::string& pem : {std::string(), std::string("hello\n"), ca.keyPEM, broken, unterminated}) {
    EXPECT_EQ(poolError(pem), "tlsutil: no certificates in PEM") << pem;
  }
}

TEST(PoolFromPEM, KeepsEveryCertificateAndSkipsOtherBlocks) {
  auto a = testpki::makeCA("CA One");
  auto b = testpki::makeCA("CA Two");
  std::string pem = "leading text\n" + a.keyPEM + a.certPEM + "between\r\n" + b.certPEM;
  auto pool = tlsutil::PoolFromPEM(pem);
  ASSERT_EQ(pool->size(), 2u);
  // The pool keeps the order of the text.
  EXPECT_EQ(pool->der()[0], a.certDER);
  EXPECT_EQ(pool->der()[1], b.certDER);
}

TEST(PoolFromPEM, SkipsUnparsableCertificateBlocksAmongGoodOnes) {
  auto a = testpki::makeCA("CA Good");
  std::string broken = "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n";
  // Armour that does not start a line is not a block.
  std::string inline_ = "x" + a.certPEM;
  // The pool does not drop duplicates, so a size of 1 proves that the second copy, behind the "x",
  // was not read.
  auto pool = tlsutil::PoolFromPEM(broken + a.certPEM + inline_);
  ASSERT_EQ(pool->size(), 1u);
  EXPECT_EQ(pool->der()[0], a.certDER);
}

}  // namespace
