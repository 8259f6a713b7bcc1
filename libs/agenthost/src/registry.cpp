/*
 * Builds the list of hosts once, on first use, and hands out the same one afterwards, in order.
 */
#include "hosts.h"

namespace agenthost {

const std::vector<std::unique_ptr<agentHost>>& agentHostRegistry() {
  static const std::vector<std::unique_ptr<agentHost>> hosts = [] {
    std::vector<std::unique_ptr<agentHost>> v;
    v.push_back(newClaudeCodeHost());
    v.push_back(newClaudeDesktopHost());
    return v;
  }();
  return hosts;
}

}  // namespace agenthost
