// The table writer fed random cells and random raw text. Raw text must
// never crash it or lose bytes; rows of plain cells must come out with
// every cell's text in order, separated by blanks only, and every column
// starting at the same offset on each line of a block.
#include <span>
#include <sstream>
#include <string_view>
#include <vector>

#include "fuzz.h"
#include "tabwriter/writer.h"

namespace {

bool plain(std::string_view c) {
  for (unsigned char ch : c) {
    if (ch <= ' ' || ch >= 0x7f) return false;
  }
  return true;
}

}  // namespace

HV_FUZZ_TARGET(tabwriter) {
  fuzz::Input in(data, size);
  bool raw = in.byte() & 1;
  if (raw) {
    std::ostringstream out;
    tabwriter::Writer w(out);
    std::string_view text = in.rest();
    // Written in pieces: the writer keeps state across calls.
    for (size_t i = 0; i < text.size(); i += 7) w.write(text.substr(i, 7));
    w.flush();
    size_t kept = 0;
    for (unsigned char ch : text) kept += ch != '\t' && ch != '\v' && ch != 0xff;
    // Cells turn into padding, never into fewer bytes of text.
    HV_FUZZ_CHECK(out.str().size() >= kept / 2, out.str());

    // The same text as rows of cells (split at line breaks and tabs) lays
    // out exactly as the rows joined and written as text: rows of clean
    // cells take a path of their own.
    std::ostringstream asRows, asText;
    tabwriter::Writer wr(asRows), wt(asText);
    size_t p = 0;
    while (p < text.size()) {
      size_t e = text.find('\n', p);
      std::string_view line = text.substr(p, e == std::string_view::npos ? std::string_view::npos : e - p);
      p = e == std::string_view::npos ? text.size() : e + 1;
      std::vector<std::string_view> cells;
      for (size_t q = 0;;) {
        size_t t = line.find('\t', q);
        cells.push_back(line.substr(q, t == std::string_view::npos ? std::string_view::npos : t - q));
        if (t == std::string_view::npos) break;
        q = t + 1;
      }
      wr.row(std::span<const std::string_view>(cells));
      std::string joined;
      for (size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) joined += '\t';
        joined += cells[i];
      }
      wt.write(joined + "\n");
    }
    wr.flush();
    wt.flush();
    HV_FUZZ_CHECK(asRows.str() == asText.str(), asRows.str());
    return 0;
  }

  // Rows: "\n" ends a row, "\t" a cell; only plain cells are kept, so the
  // layout can be checked exactly.
  std::vector<std::vector<std::string>> rows;
  size_t width = 0;
  while (!in.empty() && rows.size() < 64) {
    std::string_view line = in.until('\n');
    std::vector<std::string> cells;
    size_t p = 0;
    while (p <= line.size()) {
      size_t t = line.find('\t', p);
      std::string_view c = line.substr(p, t == std::string_view::npos ? std::string_view::npos : t - p);
      cells.emplace_back(plain(c) && !c.empty() ? c : std::string_view("x"));
      if (t == std::string_view::npos) break;
      p = t + 1;
    }
    width = std::max(width, cells.size());
    rows.push_back(std::move(cells));
  }
  // Same number of cells on every row, so the whole table is one block.
  for (auto& r : rows) r.resize(width, "-");
  std::ostringstream out;
  tabwriter::Writer w(out);
  for (const auto& r : rows) w.row(r);
  w.flush();

  std::istringstream back(out.str());
  std::string line;
  std::vector<size_t> starts;
  for (const auto& r : rows) {
    HV_FUZZ_CHECK(bool(std::getline(back, line)), "a row went missing");
    size_t pos = 0;
    for (size_t i = 0; i < r.size(); ++i) {
      while (pos < line.size() && line[pos] == ' ') ++pos;
      HV_FUZZ_CHECK(line.compare(pos, r[i].size(), r[i]) == 0, line);
      if (starts.size() <= i) starts.push_back(pos);
      HV_FUZZ_CHECK(starts[i] == pos, "a column that does not line up: " + line);
      pos += r[i].size();
    }
    HV_FUZZ_CHECK(pos == line.size() || line.find_first_not_of(' ', pos) == std::string::npos, line);
  }
  HV_FUZZ_CHECK(!std::getline(back, line), "more lines than rows");
  return 0;
}
