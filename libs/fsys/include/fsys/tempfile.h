// A fresh file beside the one it will become: the first step of every
// replace-by-rename in the tree.
#pragma once

#include <string>

namespace fsys {

struct NewTemp {
  std::string path;
  int fd = -1;  // open for writing; the caller closes it
};

// Creates "<prefix><random digits>" in dir with O_EXCL and mode 0600 (so
// nobody reads or runs it half-written), trying other names on a clash.
// Raises the open error, naming the path tried.
NewTemp createTemp(const std::string& dir, const std::string& prefix);

}  // namespace fsys
