#include "tabwriter/writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>

#include "errs/error.h"
#include "strs/strs.h"

namespace tabwriter {
namespace {

constexpr long kMinWidth = 2;
constexpr long kPadding = 2;
constexpr char kEscape = '\xff';  // never part of valid UTF-8
constexpr size_t kOutChunk = 64 * 1024;
constexpr size_t kBlock = 64 * 1024;

long runeCount(std::string_view s) {
  long n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    // Tables are mostly ASCII: one byte, one character.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t len = 1;
    strs::decodeRune(s, i, &len);
    i += len;
  }
  return n;
}

}  // namespace

Writer::Writer(std::ostream& out) : out_(out) { reset(); }

void Writer::reset() {
  text_.clear();
  cell_.clear();
  measured_ = 0;
  cellWidth_ = 0;
  inEscape_ = false;
  cells_.clear();
  lineStart_.clear();
  lineStart_.push_back(0);
  widths_.clear();
}

void Writer::addText(std::string_view s) {
  cell_ += s;
}

void Writer::measure() {
  cellWidth_ += runeCount(std::string_view(cell_).substr(measured_));
  measured_ = cell_.size();
}

void Writer::keepText(std::string_view s) {
  while (!s.empty()) {
    if (text_.empty() || text_.back().size() == kBlock) {
      text_.emplace_back();
      text_.back().reserve(kBlock);
    }
    std::string& b = text_.back();
    size_t k = std::min(kBlock - b.size(), s.size());
    b.append(s.substr(0, k));
    s.remove_prefix(k);
  }
}

void Writer::copyText(size_t pos, size_t n) {
  while (n > 0) {
    const std::string& b = text_[pos / kBlock];
    size_t off = pos % kBlock;
    size_t k = std::min(n, b.size() - off);
    pending_.append(b, off, k);
    pos += k;
    n -= k;
  }
}

size_t Writer::endCell() {
  if (cell_.size() > INT32_MAX) errs::raise("writing table: a cell of 2 GiB or more");
  keepText(cell_);
  cells_.push_back({static_cast<uint32_t>(cell_.size()), static_cast<int32_t>(cellWidth_)});
  cell_.clear();
  measured_ = 0;
  cellWidth_ = 0;
  return cells_.size() - lineStart_.back();
}

void Writer::endEscape() {
  measure();
  cellWidth_ -= 2;  // the markers take no room
  inEscape_ = false;
}

void Writer::write(std::string_view text) {
  size_t n = 0;  // start of the text not yet taken into the cell
  for (size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (inEscape_) {
      if (ch == kEscape) {
        addText(text.substr(n, i + 1 - n));
        n = i + 1;
        endEscape();
      }
      continue;
    }
    if (ch == '\t' || ch == '\v' || ch == '\n' || ch == '\f') {
      addText(text.substr(n, i - n));
      measure();
      n = i + 1;
      const size_t cells = endCell();
      if (ch == '\n' || ch == '\f') {
        lineStart_.push_back(cells_.size());
        if (ch == '\f' || cells == 1) flushBuffered();
      }
    } else if (ch == kEscape) {
      addText(text.substr(n, i - n));
      measure();
      n = i;  // the marker stays in the text
      inEscape_ = true;
    }
  }
  addText(text.substr(n));
}

void Writer::row(std::initializer_list<std::string_view> cells) {
  std::string line;
  bool first = true;
  for (std::string_view c : cells) {
    if (!first) line += '\t';
    line += c;
    first = false;
  }
  line += '\n';
  write(line);
}

void Writer::row(const std::vector<std::string>& cells) {
  std::string line;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) line += '\t';
    line += cells[i];
  }
  line += '\n';
  write(line);
}

void Writer::flush() {
  flushBuffered();
  errno = 0;
  out_.flush();
  emit();
}

void Writer::flushBuffered() {
  if (!cell_.empty()) {
    if (inEscape_) endEscape();  // an open escape ends with the text
    endCell();
  }
  try {
    format(0, 0, lineStart_.size());
  } catch (...) {
    reset();
    pending_.clear();
    throw;
  }
  reset();
  emit();
}

void Writer::emit() {
  if (!pending_.empty()) {
    errno = 0;
    out_.write(pending_.data(), static_cast<std::streamsize>(pending_.size()));
    pending_.clear();
  }
  if (!out_) {
    int e = errno;
    errs::raise(e ? std::string("writing table: ") + std::strerror(e) : std::string("writing table: output failed"));
  }
}

// Lays out lines [line0, line1) whose columns left of widths_.size() are
// sized already; pos is the text offset of line0's first cell. A column
// block is a run of adjacent lines that all have a cell in the column (the
// text after a line's last tab is no cell); each block is sized on its own
// and the columns right of it are sized within it, recursively.
size_t Writer::format(size_t pos, size_t line0, size_t line1) {
  const size_t column = widths_.size();
  for (size_t cur = line0; cur < line1; ++cur) {
    if (column + 1 >= lineSize(cur)) continue;
    pos = writeLines(pos, line0, cur);
    line0 = cur;
    long width = kMinWidth;
    for (; cur < line1 && column + 1 < lineSize(cur); ++cur) {
      width = std::max(width, static_cast<long>(cellAt(cur, column).width) + kPadding);
    }
    widths_.push_back(width);
    pos = format(pos, line0, cur);
    widths_.pop_back();
    line0 = cur;
  }
  return writeLines(pos, line0, line1);
}

size_t Writer::writeLines(size_t pos, size_t line0, size_t line1) {
  for (size_t i = line0; i < line1; ++i) {
    const size_t n = lineSize(i);
    for (size_t j = 0; j < n; ++j) {
      const Cell& c = cellAt(i, j);
      copyText(pos, c.size);
      pos += c.size;
      if (j < widths_.size()) pad(c.width, widths_[j]);
    }
    // The last line held is still open: it gets no line break.
    if (i + 1 < lineStart_.size()) pending_ += '\n';
    // A large table goes out as it is laid out rather than all at the end.
    if (pending_.size() >= kOutChunk) emit();
  }
  return pos;
}

void Writer::pad(long textWidth, long cellWidth) {
  if (cellWidth > textWidth) pending_.append(static_cast<size_t>(cellWidth - textWidth), ' ');
}

}  // namespace tabwriter
