// A scripted Console for the refusals the emulator has no reason to give:
// it answers the reverse-proxy switch with one refusal of each kind in turn
// (an older Console without the endpoint, quota, missing name, conflict,
// forbidden, rate limit, bad request, server failure), prints its base URL
// on one line, and serves until standard input closes.
#include <unistd.h>

#include <iostream>
#include <string>

#include "testkit/server.h"

int main() {
  testkit::Server console;
  console.on("GET", "/api/v1/info",
             testkit::json(200, R"({"version":"dev","control_port":"7443","domain":"halvane.test",
               "ca_fingerprint":"sha256:AbC9","daemon_image":"","update_target":"","push_host":"",
               "edge_cname":"","edge_ips":[]})"));
  console.on("GET", "/api/v1/limits", testkit::json(200, R"({"username":"alice","quotas":{},"used":{}})"));
  console.script("POST", "/api/v1/daemons/proxy",
                 {
                     testkit::text(404, "404 page not found\n"),
                     testkit::envelope(403, "quota_exceeded", "quota exceeded: gateways (5 of 5)"),
                     testkit::envelope(404, "not_found", "no daemon alice/gw"),
                     testkit::envelope(409, "conflict", "alice/gw is being switched"),
                     testkit::envelope(403, "forbidden", "alice/gw belongs to another account"),
                     testkit::envelope(429, "rate_limited", "slow down"),
                     testkit::envelope(400, "invalid_request", "enabled: must be a boolean"),
                     testkit::envelope(500, "internal", "database is locked"),
                 });
  std::cout << console.url() << std::endl;
  char buf[256];
  while (read(STDIN_FILENO, buf, sizeof buf) > 0) {
  }
  return 0;
}
