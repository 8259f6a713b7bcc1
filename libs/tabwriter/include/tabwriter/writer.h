// Aligned text tables with elastic tab stops: tab-terminated cells, each
// column as wide as its widest cell in a run of adjacent lines plus padding.
// The layout is that of Go's text/tabwriter with minwidth 2, tabwidth 4,
// padding 2, blanks, cells left-aligned and no flags, so tables line up the
// same as the tools our users already compare them with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tabwriter {

class Writer {
public:
  explicit Writer(std::ostream& out);
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Buffers text. A tab (or "\v") ends a cell; "\n" ends a line, and a line
  // without any tab lets everything before it go out, since it cannot
  // change how earlier lines align; "\f" ends a line and forces that. Text
  // between two 0xFF bytes is one opaque unit (its tabs and line breaks are
  // text) whose width excludes the two markers. Throws errs::Failure when
  // such an early output fails.
  void write(std::string_view text);
  // One line: the cells joined by tabs, then "\n". Cells without tabs,
  // line breaks or escape markers are taken as they are, without being
  // joined and scanned again.
  void row(std::initializer_list<std::string_view> cells);
  void row(const std::vector<std::string>& cells);
  void row(std::span<const std::string_view> cells);
  // Writes everything buffered. The writer is empty and reusable afterwards,
  // also when the stream failed, which throws errs::Failure.
  void flush();

private:
  // Cells are held until the table is laid out, so they stay small: a
  // table of a hundred thousand rows keeps little beyond its text. A cell
  // of 32 KiB or more is marked here and kept whole in big_.
  struct Cell {
    uint16_t size = 0;  // bytes of text
    // Characters (UTF-8 runes, an invalid byte counting one). Signed: an
    // escape left open at a flush takes off both markers though only one
    // was written.
    int16_t width = 0;
  };
  struct BigCell {
    size_t index;  // in cells_
    uint32_t size;
    int32_t width;
  };
  static constexpr uint16_t kBigCell = 0xffff;
  // The cells of line i, which are contiguous in cells_.
  size_t lineSize(size_t i) const {
    return (i + 1 < lineStart_.size() ? lineStart_[i + 1] : cells_.size()) - lineStart_[i];
  }
  // Size and width of cell j of a line.
  std::pair<size_t, long> cellAt(size_t line, size_t j) const {
    const size_t index = lineStart_[line] + j;
    const Cell& c = cells_[index];
    if (c.size != kBigCell) [[likely]] return {c.size, c.width};
    return bigCell(index);
  }
  std::pair<size_t, long> bigCell(size_t index) const;
  static constexpr size_t kBlock = 64 * 1024;
  void keepText(std::string_view s) {
    if (!text_.empty() && text_.back().size() + s.size() <= kBlock) {
      text_.back().append(s);
      return;
    }
    keepTextSlow(s);
  }
  void keepTextSlow(std::string_view s);
  void copyText(size_t pos, size_t n);

  void addText(std::string_view s);
  void measure();
  size_t endCell();
  // Keeps a finished cell of the given text and width.
  void keepCell(std::string_view text, long width);
  void endEscape();
  void reset();
  void flushBuffered();
  size_t format(size_t pos, size_t line0, size_t line1);
  size_t writeLines(size_t pos, size_t line0, size_t line1);
  void pad(long textWidth, long cellWidth);
  void emit();

  std::ostream& out_;
  // Finished cells' texts without their terminators, end to end, in
  // blocks of a fixed size: growing never copies what is held.
  std::vector<std::string> text_;
  std::string cell_;        // the text of the cell being written
  size_t measured_ = 0;     // cell_ position up to which cellWidth_ is counted
  long cellWidth_ = 0;
  bool inEscape_ = false;
  std::deque<Cell> cells_;         // every finished cell, line after line
  std::vector<BigCell> big_;       // the large ones, in cells_ order
  std::deque<uint32_t> lineStart_; // each line's first cell in cells_
  std::vector<long> widths_;    // column widths while formatting
  std::string pending_;         // formatted output not yet handed to out_
};

}  // namespace tabwriter
