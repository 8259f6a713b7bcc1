// The rows of the tool table that are not built yet, in table order. A tool
// that is built is registered in registry.cpp and its row deleted here.
#include "mcpserver/registry.h"

namespace mcpserver {

const std::vector<pendingTool>& pendingTools() {
  static const std::vector<pendingTool> rows = {};
  return rows;
}

}  // namespace mcpserver
