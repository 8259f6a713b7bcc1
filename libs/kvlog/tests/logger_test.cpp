/*
 * Checks the logger's time format, quoting rule, line layout, level filter, context and
 * destinations by comparing exact output. A fixed clock and a pinned time zone make the lines
 * reproducible; the zone is process-wide state, so a guard object sets it and puts it back. The
 * last test logs from several threads to one stream and looks for torn lines.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kvlog/logger.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;

// Pins the process time zone for one test and restores it afterwards.
class Zone {
public:
  explicit Zone(const char* tz) {
    // The value is copied because the setenv below may invalidate the pointer that getenv
    // returned.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    // Makes the C library read TZ again; changing the variable alone need not affect later
    // conversions.
    tzset();
  }
  // A variable that was not set before is removed, not set to an empty string, since the two can
  // mean different zones.
  ~Zone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

private:
  // Empty when TZ was not set at all.
  std::optional<std::string> old_;
};

// 2026-12-15T02:17:05.123456 UTC
const system_clock::time_point kWhen = system_clock::time_point(1797301025123456us);

// The time is captured by value, so the clock can outlive this call and gives the same answer each
// time.
kvlog::Logger::Clock fixed(system_clock::time_point t = kWhen) {
  return [t] { return t; };
}

TEST(FormatTime, LocalTimeWithOffset) {
  // POSIX TZ strings count the offset westwards, so "<+0530>-5:30" is a zone ahead of UTC: 02:17
  // becomes 07:47. With "<-0330>3:30" the clock goes back to 22:47 on the day before.
  struct Case {
    const char* tz;
    system_clock::time_point t;
    const char* want;
  } cases[] = {
      {"UTC0", kWhen, "2026-12-15T02:17:05.123Z"},
      {"<+0530>-5:30", kWhen, "2026-12-15T07:47:05.123+05:30"},
      {"<-0330>3:30", kWhen, "2026-12-14T22:47:05.123-03:30"},
      {"UTC0", system_clock::time_point(-1ms), "1969-12-31T23:59:59.999Z"},  // floors, never rounds up
      {"UTC0", system_clock::time_point(999999us), "1970-01-01T00:00:00.999Z"},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so the previous zone is restored before the next one is set.
    Zone z(c.tz);
    EXPECT_EQ(kvlog::formatTime(c.t), c.want) << c.tz;
  }
}

TEST(NeedsQuoting, LikeTheTextHandler) {
  // The literal with U+00A0 is split before "break" because b is a hexadecimal digit and would be
  // read as part of the \xa0 escape.
  struct Case {
    std::string in;
    bool want;
  } cases[] = {
      {"", true},
      {"plain", false},
      {"127.0.0.1:8000", false},
      {"a\\b", false},  // a backslash alone needs no quotes
      {"a b", true},
      {"a=b", true},
      {"say \"hi\"", true},
      {"say\"", true},
      {"tab\there", true},
      {"line\n", true},
      {"del\x7f", true},
      {"caf\xc3\xa9", false},
      {"\xe6\x97\xa5\xe6\x9c\xac", false},
      {"\xff", true},                // not UTF-8
      {"\xef\xbf\xbd", true},        // U+FFFD
      {"no\xc2\xa0" "break", true},  // U+00A0, a space
      {"ideo\xe3\x80\x80", true},    // U+3000, a space
      {"zw\xe2\x80\x8b", true},      // U+200B, non-printing
      {"\xc2\x85", true},            // U+0085
  };
  for (const auto& c : cases) EXPECT_EQ(kvlog::needsQuoting(c.in), c.want) << c.in;
}

TEST(Logger, LineLayout) {
  Zone z("UTC0");
  std::ostringstream out;
  kvlog::Logger log(out, kvlog::Level::Debug, fixed());
  log.info("Forwarding tcp", {{"listen", "127.0.0.1:8000"}, {"err", errs::New("x y")}});
  // An empty message still yields its field, as msg="", so each record has the same leading keys.
  log.debug("", {});
  // Covers each kind of value. The largest uint64_t would show as -1 if it went through a signed
  // type, 1500ms is scaled to 1.5s, and keys follow the same quoting rule as values.
  log.warn("skew", {{"n", -3},
                    {"u", uint64_t{18446744073709551615u}},
                    {"ok", true},
                    {"ratio", 0.25},
                    {"big", 1e21},
                    {"wait", 1500ms},
                    {"tiny", 3us},
                    {"none", errs::Error{}},
                    {"a key", "v"},
                    {"", "empty key"},
                    {"path", std::string("C:\\dir")},
                    {"q", std::string_view("say \"hi\"\n")}});
  log.error("boom");
  EXPECT_EQ(out.str(),
            "time=2026-12-15T02:17:05.123Z level=INFO msg=\"Forwarding tcp\" listen=127.0.0.1:8000 err=\"x y\"\n"
            "time=2026-12-15T02:17:05.123Z level=DEBUG msg=\"\"\n"
            "time=2026-12-15T02:17:05.123Z level=WARN msg=skew n=-3 u=18446744073709551615 ok=true ratio=0.25 "
            "big=1e+21 wait=1.5s tiny=3\xc2\xb5s none=<nil> \"a key\"=v \"\"=\"empty key\" path=C:\\dir "
            "q=\"say \\\"hi\\\"\\n\"\n"
            "time=2026-12-15T02:17:05.123Z level=ERROR msg=boom\n");
}

TEST(Logger, MinimumLevel) {
  std::ostringstream out;
  kvlog::Logger log(out, kvlog::Level::Warn, fixed());
  EXPECT_FALSE(log.enabled(kvlog::Level::Info));
  // The minimum itself is let through: the comparison is inclusive.
  EXPECT_TRUE(log.enabled(kvlog::Level::Warn));
  EXPECT_TRUE(log.enabled(kvlog::Level::Error));
  log.debug("d");
  log.info("i");
  log.warn("w");
  log.error("e");
  std::string s = out.str();
  EXPECT_EQ(s.find("msg=d"), std::string::npos);
  EXPECT_EQ(s.find("msg=i"), std::string::npos);
  EXPECT_NE(s.find("level=WARN msg=w\n"), std::string::npos);
  EXPECT_NE(s.find("level=ERROR msg=e\n"), std::string::npos);
}

TEST(Logger, DefaultLoggerDiscards) {
  kvlog::Logger log;
  EXPECT_FALSE(log.enabled(kvlog::Level::Error));
  log.error("nowhere", {{"k", 1}});  // must not crash
  // with() works without a sink too; the logger it returns has context but still discards.
  log.with({{"a", 1}}).error("still nowhere");
}

TEST(Logger, WithAddsContextBeforeRecordAttrs) {
  Zone z("UTC0");
  std::ostringstream out;
  kvlog::Logger base(out, kvlog::Level::Info, fixed());
  kvlog::Logger conn = base.with({{"peer", "10.0.0.1:5"}, {"id", 7}});
  conn.info("open", {{"bytes", 0}});
  // Logged after conn was made, to show that with() left the base logger's context empty.
  base.info("plain");
  EXPECT_EQ(out.str(),
            "time=2026-12-15T02:17:05.123Z level=INFO msg=open peer=10.0.0.1:5 id=7 bytes=0\n"
            "time=2026-12-15T02:17:05.123Z level=INFO msg=plain\n");
}

TEST(Logger, WritesToFileDescriptor) {
  Zone z("UTC0");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    // The inner scope ends the logger before its descriptor is closed, as the logger does not own
    // it.
    kvlog::Logger log(fds[1], kvlog::Level::Info, fixed());
    log.info("to fd", {{"k", "v"}});
  }
  // Reading reaches end of file only once the write end is closed; otherwise the loop below would
  // block after the one line.
  close(fds[1]);
  std::string got;
  char buf[256];
  // A read may return less than the whole line, so pieces are collected until it returns 0.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  EXPECT_EQ(got, "time=2026-12-15T02:17:05.123Z level=INFO msg=\"to fd\" k=v\n");
}

TEST(Logger, ConcurrentRecordsStayWhole) {
  Zone z("UTC0");
  std::ostringstream out;
  kvlog::Logger log(out, kvlog::Level::Info, fixed());
  constexpr int kThreads = 8, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread holds its own copy of the logger, so only the shared lock keeps their lines
    // apart.
    threads.emplace_back([log, t] {  // copies share the destination and its lock
      for (int i = 0; i < kEach; ++i) log.info("tick", {{"thread", t}, {"i", i}, {"pad", std::string(100, 'x')}});
    });
  }
  // The stream is read without the lock below, so all writers must have finished.
  for (auto& th : threads) th.join();
  std::istringstream in(out.str());
  std::string line;
  int lines = 0;
  const std::string prefix = "time=2026-12-15T02:17:05.123Z level=INFO msg=tick thread=";
  const std::string suffix = " pad=" + std::string(100, 'x');
  while (std::getline(in, line)) {
    ++lines;
    // Searching backwards from position 0 can match only at the start of the line. Together with
    // the fixed ending and the total of 8 * 200 = 1600 lines, this exposes records that were
    // split, mixed or lost.
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    ASSERT_EQ(line.substr(line.size() - suffix.size()), suffix) << line;
  }
  EXPECT_EQ(lines, kThreads * kEach);
}

}  // namespace
