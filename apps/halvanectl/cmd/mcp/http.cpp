/*
 * Serves the MCP server over HTTP behind a bearer key. serveHTTP checks the listen address and the
 * allowed origins, then gets the key through resolveHTTPKey, builds the HTTP server and prints
 * what an agent host needs to connect. The key comes from the environment, from a file in the
 * configuration directory, or is made and stored there. Flags are checked before the key is
 * resolved, so a refused start leaves no new key file behind. Status text goes to env.err.
 */
#include "cmd/mcp/http.h"

#include <fmt/core.h>

#include <charconv>

#include <nlohmann/json.hpp>

#include "cli/settings.h"
#include "errs/error.h"
#include "fsys/fsys.h"
#include "mcp/http.h"
#include "osnet/addr.h"
#include "strs/strs.h"

namespace cli {

namespace {

constexpr const char* kKeyEnv = "HALVANE_MCP_HTTP_KEY";

// A key travels in a header: visible ASCII only.
bool usableKey(std::string_view k) {
  if (k.empty()) return false;
  for (char c : k) {
    // Accepts '!' to '~'. Bytes of 0x80 and above fail whether char is signed or not: they are
    // either negative or greater than '~'.
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

// Marked noreturn because callers rely on it to end the function; the code after a call assumes
// that the check has passed.
[[noreturn]] void refuse(std::string msg) { errs::raise(errs::permErr(errs::New(std::move(msg)))); }

void splitListen(const std::string& addr, std::string& host, int& port) {
  std::string p;
  if (errs::Error bad = errs::capture([&] { osnet::splitHostPort(addr, host, p); })) {
    refuse(fmt::format("-http {}: want host:port, such as 127.0.0.1:8765", strs::quote(addr)));
  }
  // The whole text has to be used up: "80x" parses as 80 but stops at the x and is refused. 70000
  // fits an int and is caught by the range test. Port 0 is allowed.
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), port);
  if (p.empty() || ec != std::errc() || end != p.data() + p.size() || port < 0 || port > 65535) {
    refuse(fmt::format("-http {}: the port must be a number from 0 to 65535", strs::quote(addr)));
  }
  // ":8765" means all IPv4 interfaces. Filling in the address here lets the loopback check in
  // serveHTTP judge the real one.
  if (host.empty()) host = "0.0.0.0";
  // Whether an address is loopback is only certain for a numeric one.
  bool numeric = host == "localhost" || host.find_first_not_of("0123456789.") == std::string::npos ||
                 host.find(':') != std::string::npos;
  if (!numeric) refuse(fmt::format("-http {}: give a numeric address or localhost", strs::quote(addr)));
}

}  // namespace

// Tries the environment, then the file, then makes a key. The last field of the result tells
// whether the key is new, which serveHTTP uses for its message.
HTTPKey resolveHTTPKey(const Env& env) {
  if (std::string k(strs::trim(env.getenv(kKeyEnv))); !k.empty()) {
    // A malformed key in the environment is an error and does not fall back to the file, or the
    // server would run with a key the user did not choose.
    if (!usableKey(k)) refuse(fmt::format("{} must be printable ASCII without blanks", kKeyEnv));
    return {k, "env", "", false};
  }
  std::string dir = configDir(env.getenv);
  std::string path = fsys::joinPath(dir, "mcp-http-key");
  std::string stored;
  errs::Error e = errs::capture([&] { stored = std::string(strs::trim(fsys::readFile(path, 4096))); });
  // A missing file is normal on a first run. Any other read error stops here, so a key that merely
  // cannot be read is not replaced by a new one.
  if (e && !errs::is(e, fsys::ErrNotExist)) errs::raise(errs::Wrap("read the MCP HTTP key", e));
  // An empty file or a key with blanks inside fails this test, and the file is then overwritten
  // with a new key.
  if (usableKey(stored)) return {stored, "file", path, false};
  std::string key = mcp::randomHex(32);
  fsys::mkdirAll(dir, 0700);
  // Stored before it is returned, so the next start finds the same key. Mode 0600, like 0700 on
  // the directory, limits access to the owner.
  fsys::writeFileAtomic(path, key + "\n", 0600);
  return {key, "file", path, true};
}

void serveHTTP(Env& env, const HTTPFlags& flags, mcp::Server& srv) {
  mcp::HttpOptions opts;
  splitListen(flags.addr, opts.host, opts.port);
  bool remote = !mcp::isLoopbackHost(opts.host);
  // Listening beyond this machine takes a second, explicit flag; the address alone is not enough.
  if (remote && !flags.allowRemote) {
    refuse(fmt::format("-http {} is not a loopback address: anyone who can reach it could call the account's tools; "
                       "add -http-allow-remote to listen there anyway",
                       flags.addr));
  }
  for (const auto& o : flags.origins) {
    if (!strs::hasPrefix(o, "http://") && !strs::hasPrefix(o, "https://")) {
      refuse(fmt::format("-http-origin {}: want an origin such as https://agent.example.com", strs::quote(o)));
    }
  }
  HTTPKey key = resolveHTTPKey(env);
  opts.key = key.key;
  opts.origins = flags.origins;
  mcp::HttpServer hs(srv, opts);

  env.err << fmt::format("{} mcp: listening on {}\n", prog(), hs.url());
  if (remote) {
    env.err << fmt::format("{} mcp: WARNING: anyone who can reach {} and holds the key can use this account's tools\n",
                           prog(), hs.address());
  }
  std::string bearer = "Bearer " + key.key;
  if (key.source == "env") {
    env.err << fmt::format("{} mcp: the bearer key is {}\n", prog(), kKeyEnv);
    // Names the variable and keeps its value out of the printed configuration. The doubled braces
    // are fmt escapes, so the result reads Bearer ${HALVANE_MCP_HTTP_KEY}.
    bearer = fmt::format("Bearer ${{{}}}", kKeyEnv);
  } else {
    env.err << fmt::format("{} mcp: the bearer key {} {}\n", prog(), key.generated ? "was made and stored in" : "is stored in",
                           key.path);
  }
  nlohmann::json host = {{"mcpServers", {{"halvane", {{"type", "http"}, {"url", hs.url()}, {"headers", {{"Authorization", bearer}}}}}}}};
  env.err << fmt::format("{} mcp: agent host configuration: {}\n", prog(), host.dump());
  // Flushed before serve takes over, so the address and configuration are visible while the server
  // runs.
  env.err.flush();
  hs.serve(env.ctx);
}

}  // namespace cli
