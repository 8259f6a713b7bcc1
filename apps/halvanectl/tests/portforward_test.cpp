// The pairs a port-forward command line names. The runs themselves are in
// tests/forward, against the Console peer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_fixture.h"
#include "cmd/portforward/pairs.h"
#include "errs/error.h"

namespace {

using Words = std::vector<std::string>;

// "target listen tcp|udp" per pair, "; " between; or the error's message.
std::string read(const Words& words, const Words& listens, bool udp) {
  try {
    std::string out;
    for (const forward::Pair& p : cli::portforward::readPairs(words, listens, udp)) {
      out += (out.empty() ? "" : "; ") + p.Target + " " + p.Listen + (p.UDP ? " udp" : " tcp");
    }
    return out;
  } catch (const errs::Failure& f) {
    return "error: " + f.error().message();
  }
}

TEST(PortForwardArgs, PairsFromTheCommandLine) {
  struct Case {
    Words words, listens;
    bool udp;
    std::string want;
  } cases[] = {
      // One pair, as it always read.
      {{"t", "8080"}, {}, false, "t 127.0.0.1:8080 tcp"},
      {{"t", "8080"}, {}, true, "t 127.0.0.1:8080 udp"},
      {{"t"}, {"0.0.0.0:80"}, true, "t 0.0.0.0:80 udp"},
      {{"t", "99"}, {"127.0.0.1:80"}, false, "t 127.0.0.1:80 tcp"},
      {{"t"}, {"8080"}, false, "t 8080 tcp"},
      {{"t", "8080"}, {""}, false, "t 127.0.0.1:8080 tcp"},
      {{"t", " 80"}, {}, false, "t 127.0.0.1: 80 tcp"},
      // A pair's port may name its host and say it is UDP.
      {{"t", "53/udp"}, {}, false, "t 127.0.0.1:53 udp"},
      {{"t", "53/udp"}, {}, true, "t 127.0.0.1:53 udp"},
      {{"t", "0.0.0.0:80"}, {}, false, "t 0.0.0.0:80 tcp"},
      {{"t", "[::1]:53/udp"}, {}, false, "t [::1]:53 udp"},
      {{"t"}, {"127.0.0.1:53/udp"}, false, "t 127.0.0.1:53 udp"},
      // Several pairs.
      {{"a", "1", "b", "2/udp", "c", "127.0.0.2:3"},
       {},
       false,
       "a 127.0.0.1:1 tcp; b 127.0.0.1:2 udp; c 127.0.0.2:3 tcp"},
      {{"a", "b"}, {"127.0.0.1:1", "0.0.0.0:2/udp"}, false, "a 127.0.0.1:1 tcp; b 0.0.0.0:2 udp"},
      // What names no pairs.
      {{"t"}, {}, false, "error: a local port (or -listen) is required"},
      {{"t"}, {}, true, "error: a local port (or -listen) is required"},
      {{"t"}, {""}, false, "error: a local port (or -listen) is required"},
      {{"a", "1", "b"},
       {},
       false,
       "error: \"b\" has no local port: give each target its own, as in TARGET PORT [TARGET PORT]..."},
      {{"a", "1", "b", "2"},
       {},
       true,
       "error: -udp is for a single pair; with several, end the port of each UDP pair in /udp (TARGET PORT/udp)"},
      {{"a", "1", "b"},
       {"127.0.0.1:1"},
       false,
       "error: -listen goes once per target, in order, with only the targets after the flags: got 1 -listen for 3 "
       "words"},
      {{"a", "1", "b", "2"},
       {"127.0.0.1:1", "127.0.0.1:2"},
       false,
       "error: -listen goes once per target, in order, with only the targets after the flags: got 2 -listen for 4 "
       "words"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(read(k.words, k.listens, k.udp), k.want)
        << testing::PrintToString(k.words) << " -listen " << testing::PrintToString(k.listens) << " -udp=" << k.udp;
  }
}

// -listen may now be given once per pair, yet its help reads as it did.
TEST_F(CliTest, PortForwardHelpListsItsFlagsAsBefore) {
  auto r = run({"help", "port-forward"});
  EXPECT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.out,
            "Usage of port-forward:\n"
            "  -listen string\n"
            "    \tlocal listen address (default 127.0.0.1:<port>)\n"
            "  -reconnect\n"
            "    \tkeep the local port open and reconnect when the session is lost\n"
            "  -udp\n"
            "    \tforward UDP instead of TCP\n");
}

}  // namespace
