// The drawing compared as text against snapshots built here, at a fixed
// moment and in UTC, so no clock or time zone of the machine shows.
#include "view/render.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

namespace {

using apiclient::App;
using apiclient::Daemon;
using apiclient::ProxyPort;
using apiclient::Route;

// 2026-12-15T10:00:00Z
const view::TimePoint kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1797328800));

// Pins the zone to UTC for each test, because the header clock is converted with localtime_r and
// follows TZ, then puts the earlier setting back for whatever runs next in the process.
class Render : public ::testing::Test {
protected:
  void SetUp() override {
    const char* tz = ::getenv("TZ");
    // Copied at once, as the pointer from getenv may not survive the setenv below.
    if (tz) savedTZ_ = tz;
    hadTZ_ = tz != nullptr;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  void TearDown() override {
    if (hadTZ_) {
      ::setenv("TZ", savedTZ_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  std::string savedTZ_;
  // Tells an unset TZ from an empty one, so that an unset variable is removed again instead of
  // being set to "".
  bool hadTZ_ = false;
};

// With a path given, the drawing shows it in place of host and port; an empty pub leaves out the
// public part of the line.
App app(std::string name, std::string proto, std::string host, int64_t port, std::string path = "",
        std::string pub = "") {
  App a;
  a.Name = std::move(name);
  a.Protocol = std::move(proto);
  a.LocalHost = std::move(host);
  a.LocalPort = port;
  a.LocalPath = std::move(path);
  a.PublicHost = std::move(pub);
  return a;
}

// An empty source is drawn as "config", and without stats the bracket has no flow counts. Serves
// both bound ports and pending ones.
ProxyPort port(std::string listen, std::string target, std::string source = "",
               std::optional<apiclient::ProxyPortStats> stats = std::nullopt) {
  ProxyPort p;
  p.Listen = std::move(listen);
  p.Target = std::move(target);
  p.Source = std::move(source);
  p.Stats = stats;
  return p;
}

// One of each thing a host line and its entries can show.
apiclient::Topology account() {
  apiclient::Topology t;
  t.Version = "1.4.1";
  t.Domain = "halvane.test";
  // The fraction is dropped, not rounded, so the header reads 09:59:58, whereas the ages on the
  // host line round to the nearest second.
  t.GeneratedAt = "2026-12-15T09:59:58.750Z";

  Daemon web;
  web.Name = "alice/web1";
  web.RemoteAddr = "203.0.113.7:41000";
  web.ConnectedAt = "2026-12-15T08:59:55Z";   // 1h0m5s before now
  web.LastSeen = "2026-12-15T09:59:57.400Z";  // 2.6s: rounds to 3s
  // Covers the address and padding cases: "::1" needs brackets, a socket path replaces host and
  // port, and the 18 characters of "grafana-dashboards" overrun the 12-wide column uncut. "café"
  // is 5 bytes but 4 characters, so it gets 8 spaces of padding.
  web.Apps = {app("site", "http", "127.0.0.1", 8080, "", "site-alice.halvane.test"), app("dns", "udp", "::1", 53),
              app("sock", "tcp", "", 0, "/run/app.sock"), app("grafana-dashboards", "http", "localhost", 3000),
              app("café", "tcp", "127.0.0.1", 5000)};
  // Stats that are present but idle must draw like no stats at all. In busy one count above zero
  // is enough to show both, giving "3 direct / 0 relay".
  apiclient::ProxyPortStats idle, busy;
  busy.DirectFlows = 3;
  busy.RelayFlows = 0;
  web.ProxyPorts = {port("127.0.0.1:9000", "alice/db1/postgres", "console", busy),
                    port("0.0.0.0:8080", "alice/db1/api", "", idle), port("127.0.0.1:15432", "alice/db1/redis")};
  web.Direct = {{"alice/db1", "192.168.1.20:41641"}};
  web.PendingAssigned = {port("127.0.0.1:7000", "alice/db1/metrics")};

  Daemon lap;  // offline, with nothing but a link: still "nothing exported"
  lap.Name = "alice/laptop";
  lap.Direct = {{"alice/web1", "10.0.0.3:41641"}};

  Daemon db;  // clocks disagree: last seen in the future
  db.Name = "alice/db1";
  db.RemoteAddr = "198.51.100.2:5000";
  db.ConnectedAt = "2026-12-15T09:57:00Z";
  // Two seconds after kNow, so the age is -2000000 microseconds and shows as "-2s".
  db.LastSeen = "2026-12-15T10:00:02Z";
  db.Apps = {app("postgres", "tcp", "127.0.0.1", 5432)};

  // Hosts are drawn in this order, unsorted, with the offline one in the middle.
  t.Daemons = {web, lap, db};
  t.Routes = {{"site-alice.halvane.test", "alice/web1", "site"}, {"api-alice.halvane.test", "alice/db1", "api"}};
  return t;
}

TEST_F(Render, EveryKindOfLineWithoutColor) {
  apiclient::Topology t = account();
  // A copy taken before drawing, to prove below that sorting the ports did not reorder the
  // caller's list.
  const auto before = t.Daemons[0].ProxyPorts;
  std::string rule;
  for (int i = 0; i < 72; ++i) rule += "─";
  EXPECT_EQ(view::Render(false, t, kNow),
            "Halvane Console  version 1.4.1   daemons 2/3 online   routes 2   09:59:58\n" + rule + "\n" +
                "● alice/web1  203.0.113.7:41000 · up 1h0m5s · seen 3s ago\n"
                "   app  site         http  127.0.0.1:8080  ⇒ public site-alice.halvane.test\n"
                "   app  dns          udp   [::1]:53\n"
                "   app  sock         tcp   /run/app.sock\n"
                "   app  grafana-dashboards http  localhost:3000\n"
                "   app  café         tcp   127.0.0.1:5000\n"
                "   port 0.0.0.0:8080 → alice/db1/api  [config]\n"
                "   port 127.0.0.1:15432 → alice/db1/redis  [config]\n"
                "   port 127.0.0.1:9000 → alice/db1/postgres  [console · 3 direct / 0 relay]\n"
                "   link ⇄ alice/db1 direct · 192.168.1.20:41641\n"
                "   port 127.0.0.1:7000 → alice/db1/metrics  [assigned, not bound]\n"
                "○ alice/laptop  offline\n"
                "   link ⇄ alice/web1 direct · 10.0.0.3:41641\n"
                "   (nothing exported or proxied)\n"
                "● alice/db1  198.51.100.2:5000 · up 3m0s · seen -2s ago\n"
                "   app  postgres     tcp   127.0.0.1:5432\n"
                "\n"
                "public routes\n"
                "   site-alice.halvane.test → alice/web1/site\n"
                "   api-alice.halvane.test → alice/db1/api\n");
  // Sorted for the drawing only.
  ASSERT_EQ(t.Daemons[0].ProxyPorts.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(t.Daemons[0].ProxyPorts[i].Listen, before[i].Listen);
}

TEST_F(Render, AnEmptyAccount) {
  apiclient::Topology t;
  t.Version = "dev";
  // The offset has to be applied: 23:05:09 at +02:00 is 21:05:09 in UTC.
  t.GeneratedAt = "2026-12-15T23:05:09+02:00";
  std::string rule;
  for (int i = 0; i < 72; ++i) rule += "─";
  EXPECT_EQ(view::Render(false, t, kNow),
            "Halvane Console  version dev   daemons 0/0 online   routes 0   21:05:09\n" + rule + "\n  no daemons\n");
  // Does not parse as RFC 3339, so the clock must show dashes and not an invented time.
  t.GeneratedAt = "yesterday";
  EXPECT_NE(view::Render(false, t, kNow).find("routes 0   --:--:--\n"), std::string::npos);
}

TEST_F(Render, ColorWrapsEveryStyledPieceAndResets) {
  apiclient::Topology t;
  t.Version = "1";
  t.GeneratedAt = "2026-12-15T10:00:00Z";
  Daemon on;
  on.Name = "a/on";
  on.RemoteAddr = "1.2.3.4:5";
  // Both equal to kNow, so the two ages are "0s".
  on.ConnectedAt = on.LastSeen = "2026-12-15T10:00:00Z";
  on.Apps = {app("web", "http", "127.0.0.1", 80, "", "web.example")};
  on.ProxyPorts = {port("127.0.0.1:1", "a/off/x")};
  on.Direct = {{"a/off", "10.0.0.1:1"}};
  on.PendingAssigned = {port("127.0.0.1:2", "a/off/y")};
  Daemon off;
  off.Name = "a/off";
  t.Daemons = {on, off};
  t.Routes = {{"web.example", "a/on", "web"}};
  std::string rule;
  for (int i = 0; i < 72; ++i) rule += "─";
  // Console text is styled in some places and plain in others: a bound port's target is cyan, a
  // pending one's is not. The "nothing exported" piece carries its line feed inside the style, so
  // its reset lands after the line break.
  EXPECT_EQ(view::Render(true, t, kNow),
            "\x1b[1mHalvane Console\x1b[0m  version 1   daemons 1/2 online   routes 1   \x1b[2m10:00:00\x1b[0m\n" +
                rule +
                "\n"
                "\x1b[32m●\x1b[0m \x1b[1ma/on\x1b[0m  \x1b[2m1.2.3.4:5 · up 0s · seen 0s ago\x1b[0m\n"
                "   app  web          http  127.0.0.1:80  ⇒ public \x1b[36mweb.example\x1b[0m\n"
                "   port 127.0.0.1:1  → \x1b[36ma/off/x\x1b[0m  \x1b[2m[config]\x1b[0m\n"
                "   link \x1b[32m⇄ a/off\x1b[0m \x1b[2mdirect · 10.0.0.1:1\x1b[0m\n"
                "   port 127.0.0.1:2  → a/off/y  \x1b[33m[assigned, not bound]\x1b[0m\n"
                "\x1b[31m○\x1b[0m \x1b[1ma/off\x1b[0m  \x1b[2moffline\x1b[0m\n"
                "\x1b[2m   (nothing exported or proxied)\n\x1b[0m"
                "\n"
                "\x1b[1mpublic routes\x1b[0m\n"
                "   \x1b[36mweb.example\x1b[0m → a/on/web\n");
  // The same account without colour must hold no escape byte at all.
  EXPECT_EQ(view::Render(false, t, kNow).find('\x1b'), std::string::npos);
}

// Every field that comes from the Console can hold terminal control
// sequences (ESC ] 52 writes the clipboard, ESC [ 2 J clears the screen,
// ESC ] 0 sets the title): each one is shown as a visible escape, and the
// only escapes left are the drawing's own styling.
TEST_F(Render, ConsoleTextCannotDriveTheTerminal) {
  const std::string clip = "\x1b]52;c;aGk=\x07", clear = "\x1b[2J", title = "\x1b]0;pwned\x07";
  // The visible forms: each control byte becomes four printable characters, such as a backslash
  // followed by x1b, and the rest of the sequence stays as ordinary text.
  const std::string shownClip = "\\x1b]52;c;aGk=\\x07", shownClear = "\\x1b[2J", shownTitle = "\\x1b]0;pwned\\x07";
  apiclient::Topology t;
  t.Version = "1" + title;
  t.GeneratedAt = "2026-12-15T10:00:00Z";
  Daemon on;
  on.Name = "a/on" + clip;
  on.RemoteAddr = "1.2.3.4:5" + clear;
  on.ConnectedAt = on.LastSeen = "2026-12-15T10:00:00Z";
  on.Apps = {app("w" + clear, "http" + clip, "::1" + title, 80, "", "web.example" + clip),
             app("s", "tcp", "", 0, "/run/s" + clear)};
  on.ProxyPorts = {port("127.0.0.1:1" + clip, "a/off/x" + title, "console" + clear)};
  // A raw line feed would let a value start a row of its own, so it has to come out as a backslash
  // and an n; the tab in the route below is the same case.
  on.Direct = {{"a/off" + clip, "10.0.0.1:1\n" + clear}};
  on.PendingAssigned = {port("127.0.0.1:2" + title, "a/off/y" + clip)};
  Daemon off;
  off.Name = "a/off" + title;
  t.Daemons = {on, off};
  t.Routes = {{"web.example" + clear, "a/on" + clip, "web\t" + title}};
  // Both settings are tried because colour adds escapes of its own, among which a leaked one could
  // hide.
  for (bool color : {false, true}) {
    std::string out = view::Render(color, t, kNow);
    for (const std::string& raw : {clip, clear, title}) EXPECT_EQ(out.find(raw), std::string::npos) << color;
    // What is left of ESC are the styling sequences alone.
    for (size_t at = out.find('\x1b'); at != std::string::npos; at = out.find('\x1b', at + 1)) {
      // Five bytes hold the longest styling sequence used, such as "\x1b[36m"; the min keeps the
      // view inside the string when an escape is near its end.
      std::string_view seq(out.data() + at, std::min<size_t>(5, out.size() - at));
      // The final m matters for dim: "\x1b[2m" passes while the screen-clearing "\x1b[2J" does
      // not. The shorter "\x1b[3" prefix takes in the colours 31 to 36.
      EXPECT_TRUE(seq.starts_with("\x1b[0m") || seq.starts_with("\x1b[1m") || seq.starts_with("\x1b[2m") ||
                  seq.starts_with("\x1b[3"))
          << color << ": " << out.substr(at, 12);
    }
  }
  std::string plain = view::Render(false, t, kNow);
  // Padding is measured on the escaped text: "w" plus the 7 characters of the shown sequence make
  // 8, so 4 spaces of padding and the separator give the 5 before "http".
  for (const std::string& shown :
       {"version 1" + shownTitle + " ", "● a/on" + shownClip + "  1.2.3.4:5" + shownClear + " · up",
        "   app  w" + shownClear + "     http" + shownClip + " [::1" + shownTitle + "]:80  ⇒ public web.example" +
            shownClip + "\n",
        "/run/s" + shownClear + "\n",
        "   port 127.0.0.1:1" + shownClip + " → a/off/x" + shownTitle + "  [console" + shownClear + "]\n",
        "   link ⇄ a/off" + shownClip + " direct · 10.0.0.1:1\\n" + shownClear + "\n",
        "   port 127.0.0.1:2" + shownTitle + " → a/off/y" + shownClip + "  [assigned, not bound]\n",
        "○ a/off" + shownTitle + "  offline\n",
        "   web.example" + shownClear + " → a/on" + shownClip + "/web\\t" + shownTitle + "\n"}) {
    EXPECT_NE(plain.find(shown), std::string::npos) << shown << "\nin:\n" << plain;
  }
}

// Needs neither clock nor zone, so it runs without the fixture. Zero units after the first one
// shown are kept (3605 is "1h0m5s"), hours do not roll over into days (90061 is "25h1m1s"), and
// one minus sign covers the whole value. INT64_MIN has no positive counterpart in 64 signed bits,
// so it checks that the magnitude is taken unsigned.
TEST(FormatSeconds, DropsLeadingZeroUnitsOnly) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0s"},
      {45, "45s"},
      {180, "3m0s"},
      {3605, "1h0m5s"},
      {-123, "-2m3s"},
      {90061, "25h1m1s"},
      {INT64_MIN, "-2562047788015215h30m8s"},
  };
  for (const auto& [s, want] : cases) EXPECT_EQ(view::formatSeconds(s), want) << s;
}

}  // namespace
