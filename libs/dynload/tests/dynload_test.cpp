#include <curl/curl.h>
#include <gnutls/gnutls.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "dynload/table.h"
#include "errs/error.h"

namespace {

bool mapped(const std::string& soname) {
  std::ifstream maps("/proc/self/maps");
  std::stringstream s;
  s << maps.rdbuf();
  return s.str().find("/" + soname) != std::string::npos;
}

// The libraries arrive with their first call, not with the program: this
// test executable links only the stubs.
TEST(Dynload, LoadsALibraryAtItsFirstCall) {
  EXPECT_FALSE(mapped(HV_SONAME_CURL));
  EXPECT_STREQ(curl_easy_strerror(CURLE_OK), "No error");
  EXPECT_TRUE(mapped(HV_SONAME_CURL));
  // libcurl brought GnuTLS with it; the GnuTLS stubs use that same copy.
  EXPECT_TRUE(mapped(HV_SONAME_GNUTLS));
  EXPECT_STREQ(gnutls_strerror(GNUTLS_E_AGAIN), "Resource temporarily unavailable, try again.");
}

// The variable callers free GnuTLS's memory with reaches GnuTLS's own
// deallocator (AddressSanitizer checks the pointer is one it handed out).
TEST(Dynload, GnutlsFreeReleasesWhatGnutlsAllocated) {
  gnutls_datum_t text{nullptr, 0};
  ASSERT_EQ(gnutls_certificate_verification_status_print(GNUTLS_CERT_INVALID | GNUTLS_CERT_EXPIRED, GNUTLS_CRT_X509,
                                                          &text, 0),
            0);
  EXPECT_NE(std::string(reinterpret_cast<char*>(text.data), text.size).find("expired"), std::string::npos);
  gnutls_free(text.data);
}

TEST(Dynload, AMissingLibraryOrFunctionIsAClearError) {
  const char* names[] = {"curl_easy_init"};
  errs::Error err = errs::capture([&] { dynload::Table t("libhv-not-installed.so.1", names); });
  EXPECT_NE(err.message().find("cannot load libhv-not-installed.so.1, which this command needs: "), std::string::npos)
      << err.message();
  const char* missing[] = {"curl_easy_init", "curl_not_a_function"};
  err = errs::capture([&] { dynload::Table t(HV_SONAME_CURL, missing); });
  EXPECT_EQ(err.message(), std::string(HV_SONAME_CURL) +
                               " has no curl_not_a_function: the installed library is older than the one halvanectl "
                               "was built with");
}

}  // namespace
