// The screen model on small accounts: what the rows show as keys come in
// and snapshots change, and what the painter writes between frames.
#include "view/screen.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using view::Key;
using view::KeyKind;

const view::TimePoint kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1797328800));

// Hosts named h0..h(n-1) (or as given), two apps each; h1's second app is
// public, and a route leads to it.
apiclient::Topology account(std::vector<std::string> names) {
  apiclient::Topology t;
  t.Version = "1.4.1";
  t.GeneratedAt = "2026-12-15T10:00:00Z";
  for (const auto& n : names) {
    apiclient::Daemon d;
    d.Name = n;
    for (int a = 0; a < 2; ++a) {
      apiclient::App app;
      app.Name = n + "-app" + std::to_string(a);
      app.Protocol = "tcp";
      app.LocalHost = "127.0.0.1";
      app.LocalPort = 8000 + a;
      if (n == "h1" && a == 1) app.PublicHost = "Shop.example.com";
      d.Apps.push_back(app);
    }
    t.Daemons.push_back(d);
  }
  t.Routes.push_back({"shop.example.com", "h1", "h1-app1"});
  return t;
}

apiclient::Topology hosts(int n) {
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.push_back("h" + std::to_string(i));
  return account(names);
}

void show(view::Screen& s, const apiclient::Topology& t) { s.show(t, view::Draw(false, t, kNow)); }

void type(view::Screen& s, std::string_view keys) {
  for (char c : keys) s.press(c == '\x1b' ? Key{KeyKind::Escape} : c == '\r' ? Key{KeyKind::Enter} : Key{KeyKind::Char, static_cast<char32_t>(c)});
}

// The rows as plain text, for reading in a failure.
std::string rows(const view::Screen& s) {
  std::string out;
  for (const auto& r : s.frame()) out += r + "\n";
  return out;
}

TEST(Screen, HeaderAndLegendStayWhileTheWindowScrollsAndKeepsItsHost) {
  view::Screen s(false);
  s.resize(8, 80);  // title, rule, five rows of window, legend
  show(s, hosts(10));
  auto f = s.frame();
  ASSERT_EQ(f.size(), 8u);
  EXPECT_EQ(f[0].rfind("Halvane Console  version 1.4.1   daemons 0/10", 0), 0u) << rows(s);
  EXPECT_EQ(f[2], "○ h0  offline");
  EXPECT_NE(f[7].find("PgUp/PgDn scroll"), std::string::npos) << f[7];

  s.press({KeyKind::PageDown});
  std::string before = s.frame()[2];
  EXPECT_EQ(before, "   app  h1-app1      tcp   127.0.0.1:8001  ⇒ public Shop.example.com") << rows(s);

  // Two hosts appear above it: the window stays on h1's line.
  show(s, account({"new0", "new1", "h0", "h1", "h2", "h3", "h4", "h5", "h6", "h7", "h8", "h9"}));
  EXPECT_EQ(s.frame()[2], before) << rows(s);

  // Home, End, and the last page is full.
  s.press({KeyKind::End});
  f = s.frame();
  EXPECT_EQ(f[6], "   shop.example.com → h1/h1-app1") << rows(s);
  s.press({KeyKind::Down});
  EXPECT_EQ(s.frame(), f);
  type(s, "g");
  EXPECT_EQ(s.frame()[2], "○ new0  offline");
}

TEST(Screen, FilterAndFocusNarrowTheHostsAndEscGoesBack) {
  view::Screen s(false);
  s.resize(12, 100);
  show(s, hosts(12));
  type(s, "/SHOP");
  auto f = s.frame();
  EXPECT_EQ(f[1], "filter: SHOP (1 of 12 hosts)") << rows(s);
  EXPECT_EQ(f[3], "○ h1  offline");
  EXPECT_EQ(f[6], "");
  EXPECT_EQ(f[7], "public routes");
  EXPECT_EQ(f[11], "/SHOP_");

  // Every kind of text is searched: a name, an app, a route's host.
  struct Case {
    std::string text;
    size_t matched;
  } cases[] = {{"h1", 3 /* h1, h10, h11 */}, {"h3-app1", 1}, {"shop.example", 1}, {"nothing", 0}};
  for (const auto& c : cases) {
    s.press({KeyKind::CtrlU});
    type(s, c.text);
    EXPECT_EQ(s.frame()[1], "filter: " + c.text + " (" + std::to_string(c.matched) + " of 12 hosts)") << rows(s);
  }
  EXPECT_EQ(s.frame()[3], "  no host matches");

  s.press({KeyKind::Backspace});
  s.press({KeyKind::CtrlU});
  type(s, "h1\r");  // Enter keeps the filter and closes the prompt
  EXPECT_NE(s.frame()[11].find("filter"), std::string::npos) << "the legend is back: " << rows(s);
  type(s, "jf");  // focus the host at the top: h1's line scrolled off, so h1 still owns the top
  f = s.frame();
  EXPECT_EQ(f[1], "focus: h1   filter: h1 (3 of 12 hosts)") << rows(s);
  EXPECT_EQ(f[3], "○ h1  offline");
  EXPECT_EQ(f[8], "   shop.example.com → h1/h1-app1");
  EXPECT_EQ(f[9], "");
  type(s, "\x1b");  // back to the filtered list
  EXPECT_EQ(s.frame()[1], "filter: h1 (3 of 12 hosts)") << rows(s);
  type(s, "\x1b");  // and the filter cleared
  EXPECT_EQ(s.frame()[1].rfind("──", 0), 0u) << rows(s);

  type(s, "p");
  EXPECT_EQ(s.frame()[1], "paused");
  EXPECT_EQ(s.press({KeyKind::Char, 'p'}), view::Action::Pause);
  EXPECT_FALSE(s.paused());
}

TEST(Screen, ThePainterWritesOnlyChangedRows) {
  view::Painter p;
  std::vector<std::string> a{"one", "two", "three"};
  EXPECT_EQ(p.paint(a), "\x1b[H\x1b[2J\x1b[1;1Hone\x1b[2;1Htwo\x1b[3;1Hthree");
  EXPECT_EQ(p.paint(a), "");
  a[1] = "TWO";
  EXPECT_EQ(p.paint(a), "\x1b[2;1HTWO\x1b[K");
  a.push_back("");
  EXPECT_EQ(p.paint(a), "\x1b[H\x1b[2J\x1b[1;1Hone\x1b[2;1HTWO\x1b[3;1Hthree");
}

TEST(Screen, LinesAreCutToTheWidthWithTheirStyleClosed) {
  EXPECT_EQ(view::fit("abc\n", 5), "abc");
  EXPECT_EQ(view::fit("\x1b[1mhé●llo\x1b[0m\n", 3), "\x1b[1mhé●\x1b[0m");
  EXPECT_EQ(view::fit("\x1b[2m  x\n\x1b[0m", 3), "\x1b[2m  x\x1b[0m");
}

}  // namespace
