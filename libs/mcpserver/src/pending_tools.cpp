// The rows of the tool table that are not built yet, in table order. A tool
// that is built is registered in registry.cpp and its row deleted here.
#include "mcpserver/registry.h"

namespace mcpserver {

const std::vector<pendingTool>& pendingTools() {
  static const std::vector<pendingTool> rows = {
      {"signal_send", hint::none},
      {"signal_list", hint::readOnly},
      {"signal_status", hint::readOnly},
      {"signal_resolve", hint::idempotent},
      {"signal_update", hint::idempotent},
      {"signal_delete", hint::destructive | hint::idempotent},
      {"signal_source_create", hint::none},
      {"signal_source_list", hint::readOnly},
      {"signal_source_delete", hint::destructive | hint::idempotent},
  };
  return rows;
}

}  // namespace mcpserver
