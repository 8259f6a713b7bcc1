// A scripted Console for what the emulator has no reason to give:
// - it answers the reverse-proxy switch with one refusal of each kind in
//   turn (an older Console without the endpoint, quota, missing name,
//   conflict, forbidden, rate limit, bad request, server failure);
// - it accepts a viewer and an export but then fails the reads that follow
//   them (the viewer list; the topology after the export's first read), so
//   a change that was made must still be reported as made.
// It prints its base URL on one line and serves until standard input closes.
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

  // Two reads of the topology succeed (before the viewer, before the
  // export); every later one fails.
  const std::string topology = R"({"version":"dev","domain":"halvane.test","generated_at":"2026-12-15T02:00:00Z",
    "daemons":[{"name":"alice/vm1","remote_addr":"203.0.113.7:51000","connected_at":"2026-12-15T01:00:00Z",
      "last_seen":"2026-12-15T01:59:00Z","proxy_ports":[],"auto_update":false,
      "apps":[{"name":"web","protocol":"http","local_host":"127.0.0.1","local_port":8080,"auth":"halvane"}],
      "containers":[{"name":"api","ports":[{"port":3000,"proto":"tcp"}]}]}],"routes":[]})";
  console.script("GET", "/api/v1/topology",
                 {testkit::json(200, topology), testkit::json(200, topology),
                  testkit::envelope(503, "unavailable", "topology is being rebuilt")});
  console.on("POST", "/api/v1/app-viewers", testkit::json(200, "{}"));
  console.on("GET", "/api/v1/app-viewers", testkit::envelope(503, "unavailable", "viewer store is read-locked"));
  console.on("POST", "/api/v1/exports", testkit::json(200, "{}"));

  std::cout << console.url() << std::endl;
  char buf[256];
  while (read(STDIN_FILENO, buf, sizeof buf) > 0) {
  }
  return 0;
}
