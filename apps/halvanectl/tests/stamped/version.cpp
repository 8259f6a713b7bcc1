// The version of the test build that poses as a release.
#include "cli/version.h"

namespace cli {
const char* version() { return "0.14.7"; }
bool isDevBuild() { return false; }
}  // namespace cli
