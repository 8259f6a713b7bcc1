#pragma once

#include <string>

namespace cli {
// The program's usage text, written as it is.
const std::string& usageText();
}  // namespace cli
