/*
 * Runs LineReader over real pipes and a directory descriptor, checking the text and the reason
 * each line ended. The cases cover lines that span several reads, a failing read, and cancellation
 * from another thread followed by further use of the same reader.
 */
#include "term/linereader.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "errs/error.h"

namespace {

using End = term::LineReader::End;

struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int p[2];
    // EXPECT rather than ASSERT, because ASSERT returns from the function and cannot be used in a
    // constructor.
    EXPECT_EQ(::pipe(p), 0);
    r = p[0];
    w = p[1];
  }
  ~Pipe() {
    closeWriter();
    if (r >= 0) ::close(r);
  }
  void put(std::string_view s) { ASSERT_EQ(::write(w, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  void closeWriter() {
    if (w >= 0) ::close(w);
    w = -1;
  }
};

// The 4-byte reads are "a\nbb", "bbbb", "bbb\n" and "\nccc", so one line spans three reads and an
// empty line starts the fourth. At end of input "ccc" comes back first, then empty text on the
// next call.
TEST(LineReader, KeepsWhatFollowsALineForTheNextCall) {
  Pipe p;
  term::LineReader in(p.r, 4);  // a tiny buffer makes lines span reads
  p.put("a\nbbbbbbbbb\n\nccc");
  p.closeWriter();
  auto c = ctx::background();
  struct Want {
    const char* text;
    End end;
  } want[] = {{"a", End::Newline}, {"bbbbbbbbb", End::Newline}, {"", End::Newline}, {"ccc", End::Eof}, {"", End::Eof}};
  for (const auto& w : want) {
    auto l = in.readLine(c);
    EXPECT_EQ(l.text, w.text);
    EXPECT_EQ(l.end, w.end) << w.text;
  }
}

TEST(LineReader, LongLineWithDefaultBuffer) {
  Pipe p;
  term::LineReader in(p.r);
  std::string big(10000, 'x');
  // Writing from its own thread lets put block on a full pipe until the reader drains it.
  std::thread writer([&] {
    p.put(big + "\nnext\n");
    p.closeWriter();
  });
  auto c = ctx::background();
  EXPECT_EQ(in.readLine(c).text, big);
  EXPECT_EQ(in.readLine(c).text, "next");
  writer.join();
}

TEST(LineReader, ReadFailureIsReported) {
  int dir = ::open("/", O_RDONLY | O_DIRECTORY);  // ready to poll, fails to read
  ASSERT_GE(dir, 0);
  term::LineReader in(dir);
  auto l = in.readLine(ctx::background());
  EXPECT_EQ(l.end, End::Error);
  EXPECT_EQ(l.err, EISDIR);
  ::close(dir);
}

TEST(LineReader, CancellationEndsABlockedReadAndLeavesTheReaderUsable) {
  Pipe p;
  term::LineReader in(p.r);
  auto c = ctx::withCancel(ctx::background());
  errs::Error got;
  std::thread t([&] { got = errs::capture([&] { in.readLine(c); }); });
  // Gives the thread time to block in poll before the cancel.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  c.cancel();
  t.join();
  EXPECT_TRUE(errs::is(got, ctx::Canceled)) << got.message();

  // An ended context fails at once, even with input waiting.
  p.put("later\n");
  EXPECT_TRUE(errs::is(errs::capture([&] { in.readLine(c); }), ctx::Canceled));

  // A fresh context is not woken by the old one's signal.
  EXPECT_EQ(in.readLine(ctx::background()).text, "later");
}

}  // namespace
