// The rows of the tool table that are not built yet, in table order. A tool
// that is built is registered in registry.cpp and its row deleted here.
#include "mcpserver/registry.h"

namespace mcpserver {

const std::vector<pendingTool>& pendingTools() {
  static const std::vector<pendingTool> rows = {
      {"watchdog_create", hint::none},
      {"watchdog_list", hint::readOnly},
      {"watchdog_update", hint::idempotent},
      {"watchdog_pause", hint::idempotent},
      {"watchdog_resume", hint::idempotent},
      {"watchdog_delete", hint::destructive | hint::idempotent},
      {"watchdog_troubleshoot", hint::readOnly},
      {"uptime_create", hint::none},
      {"uptime_list", hint::readOnly},
      {"uptime_update", hint::idempotent},
      {"uptime_pause", hint::idempotent},
      {"uptime_resume", hint::idempotent},
      {"uptime_delete", hint::destructive | hint::idempotent},
      {"uptime_status", hint::readOnly},
      {"uptime_outages", hint::readOnly},
      {"signal_send", hint::none},
      {"signal_list", hint::readOnly},
      {"signal_status", hint::readOnly},
      {"signal_resolve", hint::idempotent},
      {"signal_update", hint::idempotent},
      {"signal_delete", hint::destructive | hint::idempotent},
      {"signal_source_create", hint::none},
      {"signal_source_list", hint::readOnly},
      {"signal_source_delete", hint::destructive | hint::idempotent},
      {"files_folder_list", hint::readOnly},
      {"files_folder_enable", hint::none},
      {"files_folder_disable", hint::destructive | hint::idempotent},
  };
  return rows;
}

}  // namespace mcpserver
