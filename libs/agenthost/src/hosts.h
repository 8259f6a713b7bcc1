/*
 * Lets the registry create hosts whose classes stay private.
 */
#pragma once

#include <memory>

#include "agenthost/agenthost.h"

namespace agenthost {

std::unique_ptr<agentHost> newClaudeCodeHost();
std::unique_ptr<agentHost> newClaudeDesktopHost();

}  // namespace agenthost
