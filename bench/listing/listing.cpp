// `halvanectl apps` over a large account (5,000 hosts, 50,000 apps, about
// 20 MB of JSON) against `curl -s` fetching the same document: the ratio of
// their wall times, and our peak memory as a ratio to the document's size.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../support/spawn.h"

int main(int argc, char** argv) {
  std::string size = argc > 1 ? argv[1] : "hosts=5000,apps=50000";
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  char dir[] = "/tmp/bench-listing-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  std::string token = "hvt_bench";

  std::string url;
  {
    bench::Emulator console(DEVCONSOLE_BIN, dir, token, size);
    url = console.url();
    if (url.empty()) {
      std::fprintf(stderr, "the emulator did not start\n");
      return 1;
    }

    std::string doc = std::string(dir) + "/topology.json", out = std::string(dir) + "/apps.txt";
    std::vector<std::string> curl{"curl", "-s", "-H", "Authorization: Bearer " + token, url + "/api/v1/topology"};
    std::vector<std::string> ours{HALVANECTL_BIN, "apps"};
    std::vector<std::string> env{"HALVANE_CONSOLE=" + url, "HALVANE_TOKEN=" + token, "HALVANE_NO_UPDATE_CHECK=1",
                                 "HALVANE_CONFIG_DIR=" + std::string(dir)};
    bench::runOnce(curl, env, doc.c_str());  // warm both paths
    bench::runOnce(ours, env, out.c_str());
    std::vector<double> tc, to;
    long rss = 0;
    for (int i = 0; i < rounds; ++i) {
      tc.push_back(bench::runOnce(curl, env, doc.c_str()).seconds);
      bench::Run r = bench::runOnce(ours, env, out.c_str());
      if (r.status != 0) {
        std::fprintf(stderr, "halvanectl apps failed\n");
        return 1;
      }
      to.push_back(r.seconds);
      rss = std::max(rss, r.maxRssKiB);
    }
    std::ifstream d(doc, std::ios::binary | std::ios::ate);
    double docBytes = static_cast<double>(d.tellg());
    std::ifstream o(out, std::ios::binary | std::ios::ate);

    std::printf("listing: %s, topology %.1f MB, apps table %.1f MB\n", size.c_str(), docBytes / 1e6,
                static_cast<double>(o.tellg()) / 1e6);
    std::printf("  curl -s           %8.1f ms (median of %d)\n", bench::median(tc) * 1000, rounds);
    std::printf("  halvanectl apps   %8.1f ms\n", bench::median(to) * 1000);
    std::printf("  time ratio        %8.3f (goal <= 2.0)\n", bench::median(to) / bench::median(tc));
    std::printf("  peak memory       %8.1f MB\n", rss / 1024.0);
    std::printf("  memory ratio      %8.3f (goal <= 3.0)\n", rss * 1024.0 / docBytes);
    std::remove(doc.c_str());
    std::remove(out.c_str());
  }
  rmdir(dir);
  return 0;
}
