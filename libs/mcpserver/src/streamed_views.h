// The parts of views.h a listing needs when it reads the Console's records
// as they stream past rather than from a whole topology.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "views.h"

namespace mcpserver {

// Adds e's key to an exported set (exportedSet) when it names a container.
void addExported(std::set<std::string>& set, const apiclient::Export& e);
// exportViewOf and publicURLFor with the public hostname of the app the
// export made (empty when the topology has none) already looked up.
exportView exportViewOf(const apiclient::Export& e, const std::string& username, std::string_view publicHost,
                        const std::string& domain);
std::string publicURLFor(const apiclient::Export& e, const std::string& username, std::string_view publicHost,
                         const std::string& domain);

}  // namespace mcpserver
