// The command table: every descriptor in the order of the usage text, and
// the groups whose sub-command words select them (cmd/table.cpp).
#pragma once

#include <vector>

#include "cli/command.h"

namespace cli {

const std::vector<const Command*>& commandTable();
const std::vector<Group>& groupTable();

}  // namespace cli
