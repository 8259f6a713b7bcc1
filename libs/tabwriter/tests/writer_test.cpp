/*
 * Checks table layout against exact output collected in an ostringstream. Some tests pass a whole
 * text through a helper that writes and flushes; the others drive a Writer step by step to fix
 * when output appears, how row mixes with write, and what remains after a flush or a failed
 * stream.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "errs/error.h"
#include "tabwriter/writer.h"

namespace {

// The flush is needed before reading: lines with tabs are held until then, and so is unfinished
// text.
std::string layout(std::string_view in) {
  std::ostringstream out;
  tabwriter::Writer w(out);
  w.write(in);
  w.flush();
  return out.str();
}

// A column is its widest cell plus 2: bob/laptop-long has 15 characters, so the column takes 17
// and NAME gets 13 blanks. A column of empty cells would still take 2. Text after a line's last
// tab sizes nothing.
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

// Cells past 32 KiB are kept apart from the small ones: their sizes and
// widths must still line every column up, wherever in a line they are.
TEST(Writer, LargeCellsAlignLikeSmallOnes) {
  // 0x7fff is the last size below the large-cell limit and 0x8000 the first on it; 70000 also
  // exceeds one 64 KiB text block, so the cell is pieced together from several.
  for (size_t n : {size_t(0x7fff), size_t(0x8000), size_t(70000)}) {
    const std::string big(n, 'x'), wide = "\xc3\xa9" + std::string(n, 'y');  // n + 1 characters
    std::string in = "a\t" + big + "\tb\n" + wide + "\tc\td\nee\tf\tg\n";
    // The first column is wide plus 2, n + 3 characters, so "a" gets n + 2 blanks and "ee" gets n
    // + 1.
    std::string want = "a" + std::string(n + 2, ' ') + big + "  b\n" + wide + "  c" + std::string(n + 1, ' ') + "d\n" +
                       "ee" + std::string(n + 1, ' ') + "f" + std::string(n + 1, ' ') + "g\n";
    EXPECT_EQ(layout(in), want) << n;
  }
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
  // The empty last cell adds nothing, but carol is still padded to 7, leaving two trailing blanks.
  w.row({"22", "carol", ""});
  w.flush();
  EXPECT_EQ(out.str(),
            "ID  NAME   NOTE\n"
            "1          x\n"
            "22  carol  \n");
}

// Rows mixed with text written before them lay out as the same text
// written at once.
TEST(Writer, RowsContinueWhatWasWritten) {
  std::ostringstream out;
  tabwriter::Writer w(out);
  w.write("a\t");
  // The tab already ended a, so b is the second cell of that line, and the line does not count as
  // one without tabs.
  w.row({"b"});
  w.write("x");
  // x is still open, so it joins y into one cell, xy.
  w.row({"y", "\xc3\xa9t\xc3\xa9"});
  w.row({"q\tr", "s"});
  // A single cell releases the lines held so far; k and v after it form a table of their own.
  w.row({"only"});
  w.row({"k", "v"});
  w.flush();
  EXPECT_EQ(out.str(), layout("a\tb\nxy\t\xc3\xa9t\xc3\xa9\nq\tr\ts\nonly\nk\tv\n"));
  EXPECT_EQ(out.str(), "a   b\nxy  \xc3\xa9t\xc3\xa9\nq   r  s\nonly\nk  v\n");
}

TEST(Writer, ReusableAfterFlush) {
  std::ostringstream out;
  tabwriter::Writer w(out);
  w.write("long-name\tx\n");
  w.flush();
  // Widths start afresh: the first column takes 3, not the 11 of long-name.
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
  // The line without a tab makes write itself put out the buffer, so the failure shows before any
  // flush.
  EXPECT_THROW(w.write("plain line\n"), errs::Failure);
}

}  // namespace
