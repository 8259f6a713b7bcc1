// Keys of the live view, decoded from the bytes a terminal in raw mode
// sends: the usual CSI and SS3 forms of the cursor and paging keys, the
// control keys the view answers, and plain characters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace view {

enum class KeyKind {
  Char,  // a printable character, in ch
  Up,
  Down,
  PageUp,
  PageDown,
  Home,
  End,
  Enter,
  Escape,
  Backspace,
  CtrlC,
  CtrlL,
  CtrlU,
  CtrlZ,
};

struct Key {
  KeyKind kind = KeyKind::Char;
  char32_t ch = 0;
  bool operator==(const Key&) const = default;
};

// Bytes in, keys out. A sequence split across reads is kept until the rest
// arrives; an ESC with nothing after it may be the start of one, so it is
// kept back until the caller decides (flush) that no more is coming, and
// only then is it the Escape key. Sequences the view has no use for are
// consumed and dropped.
class KeyDecoder {
public:
  void feed(std::string_view bytes) { buf_.append(bytes); }
  // The keys decoded so far. With flush, what is kept back is given up: a
  // lone ESC becomes Escape, a cut-off sequence is dropped.
  std::vector<Key> take(bool flush = false);
  // Something is kept back, waiting for more bytes.
  bool waiting() const { return !buf_.empty(); }

private:
  std::string buf_;
};

}  // namespace view
