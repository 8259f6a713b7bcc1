/*
 * Checks which Console addresses draw the plain http warning: https, loopback and unparsable ones
 * stay silent, and the others are warned about.
 */
#include <gtest/gtest.h>

#include "forward/console_checks.h"

namespace {

TEST(ConsoleChecks, PlainHTTPOutsideThisMachineIsWarnedAbout) {
  // Loopback covers the whole 127 block, localhost in either case, names under it and the
  // IPv4-mapped IPv6 form.
  for (const char* quiet : {"https://console.example.com", "https://10.0.0.8:8443", "http://127.0.0.1:8080",
                            "http://127.9.9.9", "http://localhost:3000", "http://LOCALHOST", "http://a.localhost",
                            "http://[::1]:80", "http://[::ffff:127.0.0.1]:80", "not a url"}) {
    EXPECT_EQ(forward::plainHTTPWarning(quiet), "") << quiet;
  }
  EXPECT_EQ(forward::plainHTTPWarning("http://0.0.0.0:8080"),
            "warning: the Console at 0.0.0.0:8080 is plain http: anyone on the path can read your API token and "
            "impersonate the Console's control port; use an https Console address");
  // The scheme is matched without regard to case.
  for (const char* loud : {"http://console.example.com", "http://10.0.0.8", "http://[fe80::1]:80", "HTTP://h.test"}) {
    EXPECT_NE(forward::plainHTTPWarning(loud), "") << loud;
  }
}

}  // namespace
