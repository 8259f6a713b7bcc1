// The live view's screen: the drawing's header pinned at the top, a window
// onto the rest of it, and a key legend (or the filter prompt) on the last
// row. A model only: keys and snapshots go in, rows of text come out, and
// the Painter turns successive frames into the few bytes that change the
// terminal from one to the next.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "apiclient/topology.h"
#include "view/keys.h"
#include "view/render.h"

namespace view {

// What a key asks of the loop around the screen, beyond the screen itself.
enum class Action { None, Quit, Refresh, Pause, Suspend, Redraw };

class Screen {
public:
  explicit Screen(bool color) : color_(color) {}

  void resize(int rows, int cols);
  // A new snapshot, drawn; the window stays on the host it showed.
  void show(const apiclient::Topology& t, Drawing d);
  // A failed fetch: the message stands in for the drawing until the next
  // snapshot.
  void showError(std::string message);
  Action press(const Key& k);
  bool paused() const { return paused_; }
  // What is shown now: the last snapshot's drawing, or the error's text.
  const Drawing& drawing() const { return drawing_; }

  // Exactly one text per terminal row, each cut to the width, without line
  // feeds.
  std::vector<std::string> frame() const;

private:
  struct Anchor {
    std::string host;  // empty: below the hosts (the routes)
    size_t offset = 0;
  };
  void layout();
  size_t headerRows() const;
  size_t windowRows() const;
  size_t maxTop() const;
  void scrollTo(long top);
  void remember();
  void restore();
  int topHost() const;
  void focusTop();
  std::string status() const;
  bool selected(int host) const;
  std::string lineText(long row) const;

  bool color_;
  int rows_ = 24, cols_ = 80;
  Drawing drawing_;
  std::vector<std::string> names_;                // host names, by index
  std::vector<std::string> haystacks_;            // what the filter searches, lower case
  std::unordered_map<std::string, int> byName_;   // host index by name
  std::optional<std::string> error_;
  size_t pinned_ = 0;              // drawing lines pinned above the window
  std::vector<long> shown_;        // drawing lines in the window's list (-1: "no host matches")
  std::vector<long> firstRow_;     // by host: its first row in shown_, -1 when not shown
  long trailer_ = -1;              // first row below the hosts
  size_t matched_ = 0;             // hosts the filter lets through
  size_t top_ = 0;
  Anchor anchor_, unfocused_;
  std::string filter_, filterLower_;
  std::string focus_;              // a host's name, or empty
  bool prompt_ = false, help_ = false, paused_ = false;
};

// Cuts a line of the drawing to width columns: its line feed dropped, its
// styling kept (and closed when the cut falls inside a style).
std::string fit(std::string_view line, int width);

// Turns frames into terminal writes. The first frame, and any frame after
// invalidate() or of another height, is written whole; after that only the
// rows that differ, each addressed by the cursor and cleared to its end.
class Painter {
public:
  std::string paint(const std::vector<std::string>& rows);
  void invalidate() { last_.clear(); }

private:
  std::vector<std::string> last_;
};

}  // namespace view
