// The key decoder over the byte forms terminals send, whole and split
// across reads, and the lone ESC that only the caller can call a key.
#include "view/keys.h"

#include <gtest/gtest.h>

namespace {

using view::Key;
using view::KeyKind;

TEST(Keys, EachFormDecodes) {
  struct Case {
    std::string bytes;
    std::vector<Key> keys;
  } cases[] = {
      {"\x1b[A\x1b[B\x1bOA\x1bOB", {{KeyKind::Up}, {KeyKind::Down}, {KeyKind::Up}, {KeyKind::Down}}},
      {"\x1b[5~\x1b[6~", {{KeyKind::PageUp}, {KeyKind::PageDown}}},
      {"\x1b[H\x1b[F\x1bOH\x1bOF\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
       {{KeyKind::Home}, {KeyKind::End}, {KeyKind::Home}, {KeyKind::End}, {KeyKind::Home}, {KeyKind::End},
        {KeyKind::Home}, {KeyKind::End}}},
      {"jk/\r\n\x7f\x08\x03\x1a\x15\x0c",
       {{KeyKind::Char, 'j'}, {KeyKind::Char, 'k'}, {KeyKind::Char, '/'}, {KeyKind::Enter}, {KeyKind::Enter},
        {KeyKind::Backspace}, {KeyKind::Backspace}, {KeyKind::CtrlC}, {KeyKind::CtrlZ}, {KeyKind::CtrlU},
        {KeyKind::CtrlL}}},
      {"é", {{KeyKind::Char, U'é'}}},
      // Sequences of no use here and other control bytes are dropped.
      {"\x1b[C\x1b[2;5D\x1b[15~\x01x", {{KeyKind::Char, 'x'}}},
      // ESC before anything but [ or O is the Escape key on its own.
      {"\x1b\x1b[A\x1bq", {{KeyKind::Escape}, {KeyKind::Up}, {KeyKind::Escape}, {KeyKind::Char, 'q'}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    view::KeyDecoder d;
    d.feed(c.bytes);
    EXPECT_EQ(d.take(), c.keys);
    EXPECT_FALSE(d.waiting());
  }
}

TEST(Keys, ASplitSequenceWaitsForItsRest) {
  view::KeyDecoder d;
  std::string seq = "\x1b[5~é";
  std::vector<Key> got;
  for (char b : seq) {
    d.feed(std::string(1, b));
    for (const Key& k : d.take()) got.push_back(k);
  }
  EXPECT_EQ(got, (std::vector<Key>{{KeyKind::PageUp}, {KeyKind::Char, U'é'}}));

  // A lone ESC stays back until the caller flushes it.
  d.feed("\x1b");
  EXPECT_TRUE(d.take().empty());
  EXPECT_TRUE(d.waiting());
  EXPECT_EQ(d.take(true), std::vector<Key>{{KeyKind::Escape}});
  // A sequence cut off for good is dropped, not read as keys.
  d.feed("\x1b[5");
  EXPECT_TRUE(d.take(true).empty());
  EXPECT_FALSE(d.waiting());
}

}  // namespace
