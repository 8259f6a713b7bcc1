// Cost of the client over bare libcurl: 1,000 sequential GETs of a 100 KB
// JSON body from an in-process server, through Client::doJSON and through
// one reused curl easy handle. Prints both times and their ratio.
#include <curl/curl.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "apiclient/call.h"
#include "apiclient/client.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int requests = 1000;
constexpr int rounds = 5;  // each side's best round counts
constexpr const char* path = "/api/v1/topology";

std::string makeBody() {
  std::string b = "{\"daemons\":[";
  for (int i = 0; b.size() < 100 * 1024 - 64; ++i) {
    if (i) b += ",";
    b += "{\"name\":\"host-" + std::to_string(i) + "\",\"owner\":\"alice\",\"remote\":\"203.0.113." +
         std::to_string(i % 250) + ":4" + std::to_string(i % 1000) + "\",\"online\":true}";
  }
  b += "]}";
  return b;
}

size_t appendBody(char* data, size_t, size_t n, void* p) {
  static_cast<std::string*>(p)->append(data, n);
  return n;
}

double curlRound(CURL* e, const std::string& url, curl_slist* headers, std::string& buf, size_t& bytes) {
  auto t0 = Clock::now();
  for (int i = 0; i < requests; ++i) {
    buf.clear();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &appendBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &buf);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    if (CURLcode rc = curl_easy_perform(e); rc != CURLE_OK) {
      std::fprintf(stderr, "curl: %s\n", curl_easy_strerror(rc));
      std::exit(1);
    }
    bytes += buf.size();
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double clientRound(const apiclient::Client& client, size_t& bytes) {
  ctx::Context bg = ctx::background();
  std::function<void(std::string_view)> decode = [&bytes](std::string_view body) { bytes += body.size(); };
  auto t0 = Clock::now();
  for (int i = 0; i < requests; ++i) client.doJSON(bg, "GET", path, std::nullopt, &decode);
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct BenchHost {
  std::string name, owner, remote;
  bool online = false;
  static auto jsonFields() {
    using F = jsonio::Fields<BenchHost>;
    return std::make_tuple(F::req("name", &BenchHost::name), F::req("owner", &BenchHost::owner),
                           F::req("remote", &BenchHost::remote), F::req("online", &BenchHost::online));
  }
};

struct BenchBody {
  std::vector<BenchHost> daemons;
  static auto jsonFields() {
    using F = jsonio::Fields<BenchBody>;
    return std::make_tuple(F::req("daemons", &BenchBody::daemons));
  }
};

// The same calls decoded into records, as the endpoint methods do.
double typedRound(const apiclient::Client& client, size_t& hosts) {
  ctx::Context bg = ctx::background();
  auto t0 = Clock::now();
  for (int i = 0; i < requests; ++i) hosts += apiclient::get<BenchBody>(client, bg, path).daemons.size();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main() {
  const std::string body = makeBody();
  httplib::Server svr;
  svr.set_keep_alive_max_count(1000000);
  svr.Get(path, [&body](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/json");
  });
  int port = svr.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "cannot bind 127.0.0.1\n");
    return 1;
  }
  std::thread serving([&] { svr.listen_after_bind(); });
  std::string base = "http://127.0.0.1:" + std::to_string(port);

  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* e = curl_easy_init();
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Authorization: Bearer bench-token");
  headers = curl_slist_append(headers, "User-Agent: halvane-apiclient/1");
  std::string buf;
  buf.reserve(body.size());
  const std::string url = base + path;
  apiclient::Client client = apiclient::New(base, "bench-token");

  try {
    size_t warm = 0;
    for (int i = 0; i < 50; ++i) {
      ctx::Context bg = ctx::background();
      client.doRaw(bg, "GET", path, body.size());
    }
    curlRound(e, url, headers, buf, warm);

    double bestCurl = 1e9, bestClient = 1e9, bestTyped = 1e9;
    size_t curlBytes = 0, clientBytes = 0, hosts = 0;
    for (int r = 0; r < rounds; ++r) {
      bestCurl = std::min(bestCurl, curlRound(e, url, headers, buf, curlBytes));
      bestClient = std::min(bestClient, clientRound(client, clientBytes));
      bestTyped = std::min(bestTyped, typedRound(client, hosts));
    }
    if (curlBytes != clientBytes || curlBytes != size_t(rounds) * requests * body.size()) {
      std::fprintf(stderr, "byte counts differ: curl %zu, client %zu\n", curlBytes, clientBytes);
      return 1;
    }
    std::printf("apiclient doJSON: %d GETs of %zu bytes, best of %d rounds\n", requests, body.size(), rounds);
    std::printf("  libcurl alone   %8.1f ms\n", bestCurl * 1000);
    std::printf("  Client::doJSON  %8.1f ms\n", bestClient * 1000);
    std::printf("  ratio           %8.3f (goal <= 1.10)\n", bestClient / bestCurl);
    // Decoding 100 KB into records is work libcurl alone never does; shown
    // apart so the transport's own overhead stays visible.
    std::printf("  Client do_ decoding %zu hosts per body into records  %8.1f ms\n", hosts / (size_t(rounds) * requests),
                bestTyped * 1000);
    std::printf("  typed ratio     %8.3f\n", bestTyped / bestCurl);
  } catch (const errs::Failure& f) {
    std::fprintf(stderr, "bench_apiclient: %s\n", f.what());
    return 1;
  }

  curl_slist_free_all(headers);
  curl_easy_cleanup(e);
  svr.stop();
  serving.join();
  return 0;
}
