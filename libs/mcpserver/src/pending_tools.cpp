// The rows of the tool table that are not built yet, in table order. A tool
// that is built is registered in registry.cpp and its row deleted here.
#include "mcpserver/registry.h"

namespace mcpserver {

const std::vector<pendingTool>& pendingTools() {
  static const std::vector<pendingTool> rows = {
      {"domain_list", hint::readOnly},
      {"domain_add", hint::idempotent},
      {"domain_verify", hint::idempotent},
      {"domain_bind", hint::idempotent},
      {"domain_front", hint::idempotent},
      {"domain_unbind", hint::destructive | hint::idempotent},
      {"domain_remove", hint::destructive | hint::idempotent},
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
      {"files_folder_list", hint::readOnly},
      {"files_folder_enable", hint::none},
      {"files_folder_disable", hint::destructive | hint::idempotent},
  };
  return rows;
}

}  // namespace mcpserver
