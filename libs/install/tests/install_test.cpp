/*
 * Compares the commands built from one valid set of options: the plain form against its full text,
 * the gateway form against the plain one, the root form by its first line, and the Flavors list
 * against the single builders. The other tests change one option at a time, to see an IPv6 host
 * bracketed and unfit values refused with an error naming the option.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "errs/error.h"
#include "install/install.h"

namespace install {
namespace {

using ::testing::HasSubstr;

// Built afresh on each call, so a test can change its copy without touching another's. Members are
// filled by position.
SystemdOpts opts() { return {"alice-vm1", "console.example.com", "7443", "hvj_tok-1.x", "AB:CD:EF", false}; }

TEST(Install, CommandLines) {
  std::string plain = Systemd(opts());
  EXPECT_EQ(plain,
            "curl -fsSL https://console.example.com/install.sh | sudo sh -s -- --system \\\n"
            "  --console console.example.com:7443 \\\n"
            "  --name alice-vm1 \\\n"
            "  --token hvj_tok-1.x \\\n"
            "  --ca-fingerprint AB:CD:EF");
  std::string gw = SystemdGateway(opts());
  EXPECT_EQ(std::count(gw.begin(), gw.end(), '\n'), 5);
  EXPECT_EQ(gw, plain + " \\\n  --gateway");
  std::string root = SystemdRoot(opts());
  // 71 characters end at the first backslash, just before the line break.
  EXPECT_EQ(root.substr(0, 71), "curl -fsSL https://console.example.com/install.sh | sh -s -- --system \\");

  auto all = Flavors(opts());
  // Stops the test on a wrong size, before the indexing below could run past the end.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].flavor, "systemd");
  EXPECT_EQ(all[0].command, plain);
  EXPECT_EQ(all[1].command, gw);
  EXPECT_EQ(all[1].root_command, SystemdRoot(SystemdOpts{opts().Daemon, opts().ConsoleHost, "7443", opts().Token, opts().Fingerprint, true}));
  EXPECT_EQ(all[0].privilege, "root");
}

// Without brackets the address's own colons would run into the one before the port.
TEST(Install, IPv6ConsoleHostIsBracketed) {
  SystemdOpts o = opts();
  o.ConsoleHost = "2001:db8::1";
  EXPECT_THAT(Systemd(o), HasSubstr("https://[2001:db8::1]/install.sh"));
  EXPECT_THAT(Systemd(o), HasSubstr("--console [2001:db8::1]:7443"));
}

TEST(Install, RefusesValuesTheShellWouldRead) {
  struct Case {
    const char* what;
    void (*set)(SystemdOpts&);
  };
  // Ports 0 and 70000 lie outside 1 to 65535; a leading dash could be read as an option, and a
  // space or line break could add an argument such as --gateway.
  std::vector<Case> cases = {
      {"Console host", [](SystemdOpts& o) { o.ConsoleHost = "evil.com;id"; }},
      {"Console host", [](SystemdOpts& o) { o.ConsoleHost = "-oProxy"; }},
      {"Console host", [](SystemdOpts& o) { o.ConsoleHost = ""; }},
      {"control port", [](SystemdOpts& o) { o.ControlPort = "0"; }},
      {"control port", [](SystemdOpts& o) { o.ControlPort = "70000"; }},
      {"control port", [](SystemdOpts& o) { o.ControlPort = "80 "; }},
      {"host name", [](SystemdOpts& o) { o.Daemon = "vm1 --gateway"; }},
      {"host name", [](SystemdOpts& o) { o.Daemon = "-vm1"; }},
      {"join token", [](SystemdOpts& o) { o.Token = "t$(id)"; }},
      {"join token", [](SystemdOpts& o) { o.Token = "t\n  --gateway"; }},
      {"join token", [](SystemdOpts& o) { o.Token = ""; }},
      {"CA fingerprint", [](SystemdOpts& o) { o.Fingerprint = "ab'cd"; }},
      {"CA fingerprint", [](SystemdOpts& o) { o.Fingerprint = "ab|sh"; }},
  };
  for (const Case& c : cases) {
    SystemdOpts o = opts();
    c.set(o);
    errs::Error e = errs::capture([&] { Flavors(o); });
    ASSERT_TRUE(e) << c.what;
    EXPECT_THAT(e.message(), HasSubstr(c.what));
    EXPECT_THAT(e.message(), HasSubstr("not safe to put in a shell command"));
  }
}

}  // namespace
}  // namespace install
