// A scripted Console for the SDK checks of `halvanectl mcp`: answers the
// reads and writes the host and service tools make with fixed records,
// prints its base URL on one line, and serves until standard input closes.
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
  console.on("GET", "/api/v1/topology", testkit::json(200, R"({"version":"dev","domain":"halvane.test",
    "generated_at":"2026-12-15T02:00:00Z","routes":[],"daemons":[
      {"name":"alice/vm1","version":"0.9.1","remote_addr":"203.0.113.7:1","connected_at":"2026-12-15T01:00:00Z",
       "last_seen":"2026-12-15T01:59:00Z","auto_update":false,
       "apps":[{"name":"web","protocol":"http","local_host":"127.0.0.1","local_port":8080,"public_host":"web-alice.halvane.test"}],
       "proxy_ports":[{"listen":"127.0.0.1:5432","target":"alice/gw/db"}],
       "containers":[{"name":"api","image":"api:1","ports":[{"port":3000,"proto":"tcp"}]}]},
      {"name":"alice/gw","remote_addr":"","connected_at":"0001-01-01T00:00:00Z","last_seen":"0001-01-01T00:00:00Z",
       "auto_update":false,"gateway_capable":true,"apps":[{"name":"db","protocol":"tcp","local_host":"127.0.0.1","local_port":5432}],
       "proxy_ports":[],"gateway_ports":[{"port":25565,"proto":"tcp","target":"alice/vm1/web","state":"active"}]}]})"));
  console.on("GET", "/api/v1/exports",
             testkit::json(200, R"([{"daemon":"alice/vm1","name":"web","container":"web","port":8080,"proto":"http","public":true}])"));
  console.on("GET", "/api/v1/gateways",
             testkit::json(200, R"([{"daemon":"alice/gw","port":25565,"proto":"tcp","target":"alice/vm1/web"}])"));
  console.on("GET", "/api/v1/health-checks", testkit::json(200, "[]"));
  console.on("GET", "/api/v1/services/uptime",
             testkit::json(200, R"({"window":"hour","buckets":1,"bucket_seconds":60,"end":0,
               "services":[{"target":"alice/vm1/web","uptime_pct":100,"samples":[{"up":5,"down":0,"unknown":0,"offline":0}]}]})"));
  console.on("POST", "/api/v1/tokens", testkit::json(200, R"({"token":"hvj_sdk1","daemon":"alice-vm3"})"));
  console.on("DELETE", "/api/v1/daemons", testkit::json(200, "{}"));
  console.on("POST", "/api/v1/daemons/proxy", testkit::json(200, ""));
  std::cout << console.url() << std::endl;
  char buf[256];
  while (read(STDIN_FILENO, buf, sizeof buf) > 0) {
  }
  return 0;
}
