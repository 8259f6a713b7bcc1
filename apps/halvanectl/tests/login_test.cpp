/*
 * Runs the login command against a temporary directory and checks what it prints, what it sends
 * and whether a token file is left behind. FakeConsole scripts the one request that login makes to
 * check a token, so each test picks an outcome by its HTTP status. The tests cover a token that is
 * piped in, one that is given by flag, missing or misplaced input, and a Console that accepts,
 * refuses or fails. A last test leaves the Console unconfigured and reads the advice that login
 * gives.
 */
#include <fstream>

#include "testkit/server.h"

#include "cli_fixture.h"

namespace {

// A Console stand-in that answers the token check with a fixed status.
class FakeConsole {
public:
  // The body differs with the status because login's messages do: 200 needs a topology that
  // decodes, 401 carries the Console's error envelope, and any other status gets plain text, which
  // is reported as "503 internal: boom".
  explicit FakeConsole(int status) {
    if (status == 200) {
      srv_.on("GET", "/api/v1/topology",
              testkit::json(200, R"({"version":"1.0.0","domain":"d","generated_at":"2026-01-01T00:00:00Z","daemons":null,"routes":[]})"));
    } else if (status == 401) {
      srv_.on("GET", "/api/v1/topology", testkit::envelope(401, "unauthorized", "bad token"));
    } else {
      srv_.on("GET", "/api/v1/topology", testkit::text(status, "boom"));
    }
  }
  std::string url() const { return srv_.url(); }
  size_t hits() const { return srv_.requests("GET", "/api/v1/topology").size(); }
  // Takes the first request to any path. at() throws if there was none, so check hits() first.
  std::string auth() const { return srv_.requests().at(0).header("Authorization"); }

private:
  testkit::Server srv_;
};

TEST_F(CliTest, LoginStoresAPipedTokenWithoutVerifying) {
  auto r = run({"login", "-no-verify"}, "  hvt_piped \n");
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.out, "stored token in " + dir_ + "/token\n");
  // The blanks around the piped token are trimmed, and the file ends with a single newline.
  EXPECT_EQ(readFile(dir_ + "/token"), "hvt_piped\n");
}

TEST_F(CliTest, LoginInputErrors) {
  // /dev/null is a character device, like a terminal: nothing is read.
  EXPECT_EQ(run({"login", "-no-verify"}).err.message(),
            "no token given: pass -token hvt_..., or pipe one on stdin (pbpaste | halvanectl login)");
  // Blank input on a pipe counts as no token, with a message that differs from the one for a
  // terminal.
  EXPECT_EQ(run({"login", "-no-verify"}, " \n").err.message(), "no token given: pass -token hvt_... or pipe the token on stdin");
  EXPECT_EQ(run({"login", "-token", "x", "positional"}).err.message(),
            "login takes no positional arguments: pass the token with -token, or pipe it on stdin, so it stays out of "
            "your shell history");
}

TEST_F(CliTest, LoginVerifiesAgainstTheConsole) {
  FakeConsole ok(200);
  auto r = run({"login", "-console", ok.url(), "-token", "hvt_good"});
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(ok.hits(), 1u);
  EXPECT_EQ(ok.auth(), "Bearer hvt_good");
  EXPECT_EQ(readFile(dir_ + "/token"), "hvt_good\n");
  // The address is never stored by login.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/config.json"));
}

TEST_F(CliTest, LoginRefusalsNameTheConsoleAndSource) {
  FakeConsole bad(401);
  auto r = run({"login", "-console", bad.url(), "-token", "hvt_bad"});
  EXPECT_EQ(r.err.message(), "that token is not valid for " + bad.url() + ": GET " + bad.url() +
                                 "/api/v1/topology: 401 unauthorized: bad token (mint one in the Console under Settings "
                                 "> API tokens)");
  // A refused token isn't written to disk.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/token"));

  FakeConsole down(503);
  r = run({"login", "-console", down.url(), "-token", "hvt_x"});
  EXPECT_EQ(r.err.message(), "could not verify the token against " + down.url() + " (from flag): GET " + down.url() +
                                 "/api/v1/topology: 503 internal: boom (use -no-verify to store it anyway)");
  ::setenv("HALVANE_CONSOLE", down.url().c_str(), 1);
  // No -console flag this time, so the address comes from the environment and the message must
  // name that source.
  r = run({"login", "-token", "hvt_x"});
  EXPECT_NE(r.err.message().find("(from env HALVANE_CONSOLE)"), std::string::npos) << r.err.message();
}

TEST_F(CliTest, LoginAgainstTheBuiltInDefaultExplainsItself) {
  // Nothing is configured, so the dev build's default address is used, and
  // nothing listens there during the tests.
  auto r = run({"login", "-token", "hvt_x"});
  ASSERT_TRUE(r.err);
  std::string m = r.err.message();
  // Checks the start of the message only, as the connection error that follows is worded by the
  // system.
  EXPECT_EQ(m.rfind("could not verify the token against http://127.0.0.1:8080: console at http://127.0.0.1:8080: ", 0), 0u) << m;
  EXPECT_NE(m.find("\nno Console is configured, so the built-in default http://127.0.0.1:8080 was used.\n"
                   "If your Console lives elsewhere, name it first:\n"
                   "    halvanectl config set console URL\n"
                   "(or a one-off HALVANE_CONSOLE=URL, or the -console flag; -no-verify stores the token unchecked)"),
            std::string::npos)
      << m;
}

}  // namespace
