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
  measured_ = 0;
  cell_ = {};
  inEscape_ = false;
  lines_.clear();
  lines_.emplace_back();
  widths_.clear();
}

void Writer::addText(std::string_view s) {
  text_ += s;
  cell_.size += s.size();
}

void Writer::measure() {
  cell_.width += runeCount(std::string_view(text_).substr(measured_));
  measured_ = text_.size();
}

size_t Writer::endCell() {
  lines_.back().push_back(cell_);
  cell_ = {};
  return lines_.back().size();
}

void Writer::endEscape() {
  measure();
  cell_.width -= 2;  // the markers take no room
  inEscape_ = false;
}

void Writer::write(std::string_view text) {
  size_t n = 0;  // start of the text not yet taken into text_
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
        lines_.emplace_back();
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
  if (cell_.size > 0) {
    if (inEscape_) endEscape();  // an open escape ends with the text
    endCell();
  }
  format(0, 0, lines_.size());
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
// sized already; pos is the text_ offset of line0's first cell. A column
// block is a run of adjacent lines that all have a cell in the column (the
// text after a line's last tab is no cell); each block is sized on its own
// and the columns right of it are sized within it, recursively.
size_t Writer::format(size_t pos, size_t line0, size_t line1) {
  const size_t column = widths_.size();
  for (size_t cur = line0; cur < line1; ++cur) {
    if (column + 1 >= lines_[cur].size()) continue;
    pos = writeLines(pos, line0, cur);
    line0 = cur;
    long width = kMinWidth;
    for (; cur < line1 && column + 1 < lines_[cur].size(); ++cur) {
      width = std::max(width, lines_[cur][column].width + kPadding);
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
    const auto& line = lines_[i];
    for (size_t j = 0; j < line.size(); ++j) {
      const Cell& c = line[j];
      pending_.append(text_, pos, c.size);
      pos += c.size;
      if (j < widths_.size()) pad(c.width, widths_[j]);
    }
    // The last line held is still open: it gets no line break.
    if (i + 1 < lines_.size()) pending_ += '\n';
  }
  return pos;
}

void Writer::pad(long textWidth, long cellWidth) {
  if (cellWidth > textWidth) pending_.append(static_cast<size_t>(cellWidth - textWidth), ' ');
}

}  // namespace tabwriter
