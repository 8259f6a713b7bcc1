// The configuration file and the token file as they may be found on disk:
// any bytes. Loading either is a clean refusal or a value that, saved and
// loaded again, is the same value, unknown settings included, in a file
// that only its owner can read.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "cli/settings.h"
#include "fuzz.h"

namespace {

// One directory per process, removed at exit (never destroyed before
// that, so the exit handler can still name it).
const std::string& scratch() {
  static const std::string* dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    auto* t = new std::string(std::string(tmp && *tmp ? tmp : "/tmp") + "/hv-fuzz-settings-XXXXXX");
    HV_FUZZ_CHECK(::mkdtemp(t->data()) != nullptr, *t);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(scratch(), ec);
    });
    return t;
  }();
  return *dir;
}

void put(const std::string& path, std::string_view data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(data.data(), std::streamsize(data.size()));
  HV_FUZZ_CHECK(bool(f), path);
}

bool ownerOnly(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 077) == 0;
}

}  // namespace

HV_FUZZ_TARGET(settings) {
  fuzz::Input in(data, size);
  bool token = in.byte() & 1;
  std::string_view body = in.rest();
  std::string dir = scratch() + "/in", again = scratch() + "/out";
  ::mkdir(dir.c_str(), 0700);

  if (token) {
    put(cli::tokenPath(dir), body);
    std::string t;
    if (!fuzz::accepts([&] { t = cli::loadStoredToken(dir); }) || t.empty()) return 0;
    cli::storeToken(again, t);
    HV_FUZZ_CHECK(ownerOnly(cli::tokenPath(again)));
    HV_FUZZ_CHECK(cli::loadStoredToken(again) == t, t);
    return 0;
  }

  put(cli::configPath(dir), body);
  cli::cliConfig cfg;
  if (!fuzz::accepts([&] { cfg = cli::loadConfig(dir); })) return 0;
  cli::saveConfig(again, cfg);
  HV_FUZZ_CHECK(ownerOnly(cli::configPath(again)));
  cli::cliConfig back = cli::loadConfig(again);
  HV_FUZZ_CHECK(back.Console == cfg.Console, back.Console);
  HV_FUZZ_CHECK(back.AutoUpdate == cfg.AutoUpdate);
  // Unknown values are re-indented with the file, so they are compared as
  // values (in their compact form), not as texts.
  HV_FUZZ_CHECK(jsonio::encode(back.extra) == jsonio::encode(cfg.extra), "unknown settings changed on the way through");
  return 0;
}
