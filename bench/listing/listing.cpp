// `halvanectl apps` over a large account (5,000 hosts, 50,000 apps, about
// 20 MB of JSON) against `curl -s` fetching the same document: the ratio of
// their wall times, and our peak memory as a ratio to the document's size.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Run {
  double seconds = 0;
  long maxRssKiB = 0;
  int status = 0;
};

Run runOnce(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, const char* outPath) {
  std::vector<char*> av;
  for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
  for (const auto& e : extraEnv) envStore.push_back(e);
  std::vector<char*> ev;
  for (auto& e : envStore) ev.push_back(e.data());
  ev.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, outPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, av[0], &fa, nullptr, av.data(), ev.data()) != 0) {
    std::perror(av[0]);
    std::exit(1);
  }
  Run r;
  rusage ru{};
  wait4(pid, &r.status, 0, &ru);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.maxRssKiB = ru.ru_maxrss;
  posix_spawn_file_actions_destroy(&fa);
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string size = argc > 1 ? argv[1] : "hosts=5000,apps=50000";
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  char dir[] = "/tmp/bench-listing-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  std::string log = std::string(dir) + "/console.log";
  std::string token = "hvt_bench";

  // The emulator on a free port, serving the generated account.
  pid_t console;
  {
    std::vector<std::string> a{DEVCONSOLE_BIN, "-token", token, "-listen", "127.0.0.1:0", "-generate", size};
    std::vector<char*> av;
    for (auto& s : a) av.push_back(s.data());
    av.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_APPEND, 0600);
    if (posix_spawn(&console, av[0], &fa, nullptr, av.data(), environ) != 0) return 1;
  }
  std::string url;
  for (int i = 0; i < 300 && url.empty(); ++i) {
    usleep(100000);
    std::ifstream f(log);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string s = ss.str();
    size_t k = s.find("http://127.0.0.1:");
    if (k != std::string::npos) {
      size_t e = s.find_first_not_of("0123456789", k + 17);
      url = s.substr(k, e - k);
    }
  }
  if (url.empty()) {
    std::fprintf(stderr, "the emulator did not start\n");
    kill(console, SIGTERM);
    return 1;
  }

  std::string doc = std::string(dir) + "/topology.json", out = std::string(dir) + "/apps.txt";
  std::vector<std::string> curl{"curl", "-s", "-H", "Authorization: Bearer " + token, url + "/api/v1/topology"};
  std::vector<std::string> ours{HALVANECTL_BIN, "apps"};
  std::vector<std::string> env{"HALVANE_CONSOLE=" + url, "HALVANE_TOKEN=" + token, "HALVANE_NO_UPDATE_CHECK=1",
                               "HALVANE_CONFIG_DIR=" + std::string(dir)};
  runOnce(curl, env, doc.c_str());  // warm both paths
  runOnce(ours, env, out.c_str());
  std::vector<double> tc, to;
  long rss = 0;
  for (int i = 0; i < rounds; ++i) {
    tc.push_back(runOnce(curl, env, doc.c_str()).seconds);
    Run r = runOnce(ours, env, out.c_str());
    if (r.status != 0) {
      std::fprintf(stderr, "halvanectl apps failed\n");
      kill(console, SIGTERM);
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
  std::printf("  curl -s           %8.1f ms (median of %d)\n", median(tc) * 1000, rounds);
  std::printf("  halvanectl apps   %8.1f ms\n", median(to) * 1000);
  std::printf("  time ratio        %8.3f (goal <= 2.0)\n", median(to) / median(tc));
  std::printf("  peak memory       %8.1f MB\n", rss / 1024.0);
  std::printf("  memory ratio      %8.3f (goal <= 3.0)\n", rss * 1024.0 / docBytes);
  kill(console, SIGTERM);
  waitpid(console, nullptr, 0);
  std::remove(doc.c_str());
  std::remove(out.c_str());
  std::remove(log.c_str());
  rmdir(dir);
  return 0;
}
