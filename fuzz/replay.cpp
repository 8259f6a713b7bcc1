// Replays checked-in corpora through the targets built into this program:
//   fuzz_replay TARGET PATH...   every file under each PATH through TARGET
//   fuzz_replay -list            the registered target names
// A target with no corpus file at all is an error, so a new target cannot
// go unreplayed by mistake.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fuzz.h"

namespace fuzz {
namespace {
std::map<std::string, TargetFn>& targets() {
  static std::map<std::string, TargetFn> m;
  return m;
}
}  // namespace

Registration::Registration(const char* name, TargetFn fn) { targets()[name] = fn; }

}  // namespace fuzz

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "-list") {
    for (const auto& [name, fn] : fuzz::targets()) std::printf("%s\n", name.c_str());
    return 0;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: fuzz_replay TARGET PATH... | -list\n");
    return 2;
  }
  auto it = fuzz::targets().find(argv[1]);
  if (it == fuzz::targets().end()) {
    std::fprintf(stderr, "fuzz_replay: no target %s\n", argv[1]);
    return 2;
  }
  std::vector<fs::path> files;
  for (int i = 2; i < argc; ++i) {
    fs::path p = argv[i];
    if (fs::is_directory(p)) {
      for (const auto& e : fs::recursive_directory_iterator(p)) {
        if (e.is_regular_file()) files.push_back(e.path());
      }
    } else if (fs::is_regular_file(p)) {
      files.push_back(p);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "fuzz_replay: no corpus files for %s\n", argv[1]);
    return 1;
  }
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file's name first: when a case aborts, the last name printed is it.
    std::fprintf(stderr, "%s\n", f.c_str());
    it->second(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  }
  std::printf("%s: %zu inputs replayed\n", argv[1], files.size());
  return 0;
}
