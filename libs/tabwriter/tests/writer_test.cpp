#include <gtest/gtest.h>

#include <sstream>

#include "errs/error.h"
#include "tabwriter/writer.h"

namespace {

std::string layout(std::string_view in) {
  std::ostringstream out;
  tabwriter::Writer w(out);
  w.write(in);
  w.flush();
  return out.str();
}

TEST(Writer, AlignsLikeGoTabwriter) {
  struct Case {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"header and rows",
       "NAME\tSTATE\tAPPS\nalice/box\tonline\t3\nbob/laptop-long\toffline\t-\n",
       "NAME             STATE    APPS\n"
       "alice/box        online   3\n"
       "bob/laptop-long  offline  -\n"},
      {"empty cells take the minimum width",
       "a\t\tb\naaa\tc\td\n\tx\n",
       "a       b\n"
       "aaa  c  d\n"
       "     x\n"},
      {"a shorter line ends the block of a column",
       "a\tb\tc\nlonger-cell\tbbbb\nx\ty\tzz\n",
       "a            b  c\n"
       "longer-cell  bbbb\n"
       "x            y  zz\n"},
      {"a line without tabs separates tables",
       "h1\th2\nlong-value\tv\nno tabs here\nq\tr\n",
       "h1          h2\n"
       "long-value  v\n"
       "no tabs here\n"
       "q  r\n"},
      {"widths count characters, not bytes",
       "h\xc3\xa9llo\tx\n\xe6\x97\xa5\xe6\x9c\xac\ty\nab\tz\n",
       "h\xc3\xa9llo  x\n"
       "\xe6\x97\xa5\xe6\x9c\xac     y\n"
       "ab     z\n"},
      {"a trailing tab pads the last cell too", "a\tb\t\ncc\tdd\t\n", "a   b   \ncc  dd  \n"},
      {"text without a line end stays unterminated", "only text", "only text"},
      {"no input, no output", "", ""},
      {"a vertical tab ends a cell like a tab", "a\tb\vc\nxxxx\tyyyy\tz\n", "a     b     c\nxxxx  yyyy  z\n"},
      {"a form feed ends the table", "k\tv\fkk\tvv\n", "k  v\nkk  vv\n"},
      {"escaped text is one opaque cell", "\xff" "a\tb\xff\tc\nx\ty\n", "\xff" "a\tb\xff  c\nx    y\n"},
      {"open escape ends at the flush", "a\t\xff" "b\n", "a  \xff" "b\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(layout(c.in), c.want) << c.name;
}

TEST(Writer, CellsMaySpanWrites) {
  std::ostringstream out;
  tabwriter::Writer w(out);
  for (std::string_view piece : {"one\ttwo\nthr", "ee", "\tfo", "ur\n"}) w.write(piece);
  EXPECT_EQ(out.str(), "");  // nothing goes out while the block may still widen
  w.flush();
  EXPECT_EQ(out.str(), "one    two\nthree  four\n");
}

TEST(Writer, LineWithoutTabsReleasesEarlierLines) {
  std::ostringstream out;
  tabwriter::Writer w(out);
  w.write("a\tb\ncc\td\n");
  EXPECT_EQ(out.str(), "");
  w.write("\n");
  EXPECT_EQ(out.str(), "a   b\ncc  d\n\n");
}

TEST(Writer, RowsJoinCells) {
  std::ostringstream out;
  tabwriter::Writer w(out);
  w.row({"ID", "NAME", "NOTE"});
  w.row(std::vector<std::string>{"1", "", "x"});
  w.row({"22", "carol", ""});
  w.flush();
  EXPECT_EQ(out.str(),
            "ID  NAME   NOTE\n"
            "1          x\n"
            "22  carol  \n");
}

TEST(Writer, ReusableAfterFlush) {
  std::ostringstream out;
  tabwriter::Writer w(out);
  w.write("long-name\tx\n");
  w.flush();
  w.write("a\tb\n");
  w.flush();
  EXPECT_EQ(out.str(), "long-name  x\na  b\n");
}

TEST(Writer, FailedStreamIsAnError) {
  std::ostringstream out;
  tabwriter::Writer w(out);
  w.write("a\tb\n");
  out.setstate(std::ios::badbit);
  EXPECT_THROW(w.flush(), errs::Failure);
  // The failed table is dropped, not written again later.
  out.clear();
  w.write("c\td\n");
  w.flush();
  EXPECT_EQ(out.str(), "c  d\n");
}

TEST(Writer, FailureDuringEarlyOutputIsAnError) {
  std::ostringstream out;
  out.setstate(std::ios::badbit);
  tabwriter::Writer w(out);
  w.write("a\tb\n");  // still buffered
  EXPECT_THROW(w.write("plain line\n"), errs::Failure);
}

}  // namespace
