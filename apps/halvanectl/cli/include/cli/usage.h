#pragma once

#include <string>

namespace cli {
struct UsageRow;

// The program's usage text, written as it is.
const std::string& usageText();

// Appends one entry as the usage text lays it out: two spaces, the words
// padded to 26 columns, the description lines indented to column 28.
void appendUsageRow(std::string& out, const UsageRow& row);
}  // namespace cli
