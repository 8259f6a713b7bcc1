#include "tabwriter/writer.h"

#include <algorithm>
#include <array>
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

// Bytes that end a cell, a line or an escape; everything else is text.
constexpr auto kSpecial = [] {
  std::array<bool, 256> t{};
  for (char c : {'\t', '\v', '\n', '\f', kEscape}) t[static_cast<unsigned char>(c)] = true;
  return t;
}();

bool special(char c) { return kSpecial[static_cast<unsigned char>(c)]; }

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
  big_.clear();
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

void Writer::keepTextSlow(std::string_view s) {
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

std::pair<size_t, long> Writer::bigCell(size_t index) const {
  auto it = std::lower_bound(big_.begin(), big_.end(), index,
                             [](const BigCell& b, size_t i) { return b.index < i; });
  return {it->size, it->width};
}

void Writer::keepCell(std::string_view text, long width) {
  if (text.size() > INT32_MAX) errs::raise("writing table: a cell of 2 GiB or more");
  // Line starts are 32-bit: four billion cells would need 16 GiB for
  // their records alone.
  if (cells_.size() >= UINT32_MAX) errs::raise("writing table: more than 4294967295 cells");
  keepText(text);
  if (text.size() < 0x8000) {
    cells_.push_back({static_cast<uint16_t>(text.size()), static_cast<int16_t>(width)});
  } else {
    big_.push_back({cells_.size(), static_cast<uint32_t>(text.size()), static_cast<int32_t>(width)});
    cells_.push_back({kBigCell, 0});
  }
}

size_t Writer::endCell() {
  keepCell(cell_, cellWidth_);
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
    if (!special(ch)) continue;
    if (ch == '\t' || ch == '\v' || ch == '\n' || ch == '\f') {
      addText(text.substr(n, i - n));
      measure();
      n = i + 1;
      const size_t cells = endCell();
      if (ch == '\n' || ch == '\f') {
        lineStart_.push_back(static_cast<uint32_t>(cells_.size()));
        if (ch == '\f' || cells == 1) flushBuffered();
      }
    } else {
      addText(text.substr(n, i - n));
      measure();
      n = i;  // the marker stays in the text
      inEscape_ = true;
    }
  }
  addText(text.substr(n));
}

void Writer::row(std::initializer_list<std::string_view> cells) {
  row(std::span<const std::string_view>(cells.begin(), cells.size()));
}

void Writer::row(const std::vector<std::string>& cells) {
  std::vector<std::string_view> views(cells.begin(), cells.end());
  row(std::span<const std::string_view>(views));
}

void Writer::row(std::span<const std::string_view> cells) {
  auto plain = [](std::string_view c) { return std::none_of(c.begin(), c.end(), special); };
  // Mid-cell or mid-escape, or a cell that would end early: the general
  // path, through write, which gives the same layout.
  bool direct = !cells.empty() && cell_.empty() && !inEscape_;
  for (size_t i = 0; direct && i < cells.size(); ++i) direct = plain(cells[i]);
  if (!direct) {
    std::string line;
    for (size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) line += '\t';
      line += cells[i];
    }
    line += '\n';
    write(line);
    return;
  }
  for (std::string_view c : cells) keepCell(c, runeCount(c));
  // Cells an earlier write ended belong to this line too.
  const size_t inLine = cells_.size() - lineStart_.back();
  lineStart_.push_back(static_cast<uint32_t>(cells_.size()));
  if (inLine == 1) flushBuffered();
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
      width = std::max(width, cellAt(cur, column).second + kPadding);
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
      const auto [size, width] = cellAt(i, j);
      copyText(pos, size);
      pos += size;
      if (j < widths_.size()) pad(width, widths_[j]);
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
