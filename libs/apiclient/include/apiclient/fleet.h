// Fleet updates: the fleet's update state, its target and switch, and the
// per-host pin, rollout opt-out and immediate apply.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "jsonio/record.h"

namespace ctx {
class Context;
}

namespace apiclient {

class Client;

// GET /api/v0/updates: the fleet's update state.
struct Updates {
  std::string Env, UpdateTarget;
  bool AutoUpdateEnabled = false;
  std::string Published;
  std::vector<std::string> Hosted;
  std::string DistBase;
  static auto jsonFields() {
    using F = jsonio::Fields<Updates>;
    return std::make_tuple(F::req("env", &Updates::Env, "the Console's environment"),
                           F::req("update_target", &Updates::UpdateTarget, "the fleet target; empty means no rollout"),
                           F::req("auto_update_enabled", &Updates::AutoUpdateEnabled, "the global automatic-update switch"),
                           F::req("published", &Updates::Published, "the newest agent version published"),
                           F::req("hosted", &Updates::Hosted, "agent versions the Console hosts"),
                           F::req("dist_base", &Updates::DistBase, "where agent builds are downloaded from"));
  }
};
// POST /api/v1/daemons/update. An absent pin leaves the pin as it is; a
// present empty pin makes the host follow the fleet again.
struct DaemonUpdateRequest {
  std::string Daemon;
  std::optional<std::string> Pin;
  std::optional<bool> AutoUpdate;
  bool Apply = false, Force = false;
  static auto jsonFields() {
    using F = jsonio::Fields<DaemonUpdateRequest>;
    return std::make_tuple(F::req("daemon", &DaemonUpdateRequest::Daemon, "the host, username/daemon"),
                           F::omit("pin", &DaemonUpdateRequest::Pin, "version to pin; empty follows the fleet"),
                           F::omit("auto_update", &DaemonUpdateRequest::AutoUpdate, "take part in fleet rollouts"),
                           F::omit("apply", &DaemonUpdateRequest::Apply, "update now"),
                           F::omit("force", &DaemonUpdateRequest::Force, "update even when blocked"));
  }
};

// POST /api/v0/updates/target. Absent keys leave the setting alone; a
// present empty version stops the rollout.
struct UpdateTargetRequest {
  std::optional<std::string> Version;
  std::optional<bool> AutoUpdateEnabled;
  static auto jsonFields() {
    using F = jsonio::Fields<UpdateTargetRequest>;
    return std::make_tuple(F::omit("version", &UpdateTargetRequest::Version, "the new fleet target; empty stops the rollout"),
                           F::omit("auto_update_enabled", &UpdateTargetRequest::AutoUpdateEnabled,
                                   "the global automatic-update switch"));
  }
};

class FleetAPI {
public:
  explicit FleetAPI(const Client& c) : c_(&c) {}

  apiclient::Updates Updates(const ctx::Context& c) const;
  void SetUpdateTarget(const ctx::Context& c, const UpdateTargetRequest& req) const;
  void DaemonUpdate(const ctx::Context& c, const DaemonUpdateRequest& req) const;

private:
  const Client* c_;
};

}  // namespace apiclient
