// The session name: its shape, the host cut, and a fresh suffix per run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "forward/session_name.h"

using testing::MatchesRegex;

TEST(SessionName, HostIsCutAndSuffixIsRandomHex) {
  struct Case {
    std::string host, prefix;
  } cases[] = {
      {"devbox", "ctl-devbox-"},
      {"", "ctl-unknown-"},
      {"a-very-long-hostname.example.org", "ctl-a-very-long-host-"},
      {"exactly16bytes.x", "ctl-exactly16bytes.x-"},
  };
  for (const auto& k : cases) {
    std::string n = forward::sessionName(k.host);
    EXPECT_EQ(n.substr(0, k.prefix.size()), k.prefix) << n;
    EXPECT_THAT(n.substr(k.prefix.size()), MatchesRegex("[0-9a-f]{6}")) << n;
  }
  std::set<std::string> seen;
  for (int i = 0; i < 64; i++) seen.insert(forward::sessionName("h"));
  EXPECT_GT(seen.size(), 50u);  // 2^24 suffixes: repeats are rare
}
