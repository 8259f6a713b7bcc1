// Bodies decoded as they arrive: in tiny pieces and chunked, cut off
// halfway, cancelled halfway, and after a refused first try.
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "apiclient/call.h"
#include "apiclient/errors.h"
#include "apiclient/inventory.h"
#include "testkit/server.h"
#include "testkit/wait.h"

namespace {

using namespace std::chrono_literals;

// Escapes, characters of several bytes and long numbers, so that pieces
// cut through every kind of token.
const std::string kTopology =
    R"({"version":"1","domain":"example.test","daemons":[)"
    R"({"name":"alice/gw1","remote_addr":"203.0.113.5:4000","apps":[)"
    R"({"name":"web","protocol":"http","local_host":"127.0.0.1","local_port":8080,"public_host":"web.example.test"},)"
    R"({"name":"caf\u00e9 \"q\"","protocol":"tcp","local_host":"::1","local_port":65535,"error":"d\u00e9j\u00e0 vu \ud83d\ude00"}],)"
    R"("proxy_ports":[{"listen":"0.0.0.0:9000","target":"alice/gw1/web","stats":{"direct_flows":12345678901,"direct_bytes":1,"relay_flows":0,"relay_bytes":2}}]},)"
    R"({"apps":[{"name":"early","protocol":"udp","local_host":"h","local_port":53}],"name":"alice/ñandú","remote_addr":""},)"
    R"(null,)"
    R"({"name":"bob/x","apps":null,"proxy_ports":[],"containers":[{"name":"c","image":"i","ports":[{"port":80,"proto":"tcp"}]}]}],)"
    R"("routes":[{"host":"web.example.test","daemon":"alice/gw1","app":"web"}]})";

// What the whole document decodes to, for comparison.
std::string wholeDecoded() {
  // Encoding the decoded value puts the keys in record order and turns the null host and null
  // lists into their empty forms, so the tests compare against this text and not against kTopology
  // itself.
  apiclient::Topology t;
  jsonio::unmarshal(kTopology, t);
  return jsonio::encode(t);
}

// Serves the topology the way each test scripts it.
class BodyServer {
public:
  // Pieces serves the whole body in steps of piece bytes. CutOnce breaks off the first request's
  // body and serves later ones whole. Hold sends the same first part, then keeps the connection
  // open until release() or 60 s before ending it.
  enum class Mode { Pieces, CutOnce, Hold };

  BodyServer() {
    svr_.Get("/api/v1/topology", [this](const httplib::Request&, httplib::Response& res) { serve(res); });
    // Binding before the thread starts fixes port_ before url() is first called; StreamTest builds
    // its client from that url as soon as srv exists.
    port_ = svr_.bind_to_any_port("127.0.0.1");
    // Bound and listening already: requests wait for the accept loop.
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
  }
  ~BodyServer() {
    // A provider may still be parked in Hold mode; unless it is woken first, the join below could
    // wait out the rest of its 60 s.
    release();
    svr_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The server thread reads mode, piece and chunked without a lock, so a test sets them only while
  // no request is running. The two counters below are atomic because both sides touch them during
  // a transfer.
  Mode mode = Mode::Pieces;
  size_t piece = 1;
  bool chunked = true;
  std::atomic<int> requests{0};
  std::atomic<bool> holding{false};

  void release() {
    std::lock_guard<std::mutex> g(mu_);
    // Set under the mutex the waiter checks it with, so the wake-up cannot slip between that check
    // and the wait. Nothing sets it back: after one release, Hold no longer waits.
    released_ = true;
    cv_.notify_all();
  }

private:
  void serve(httplib::Response& res) {
    // Counts from 1, so under CutOnce request 1 is cut and request 2 is whole. A test that stores
    // 0 in requests arms the cut again.
    int n = ++requests;
    if (mode == Mode::Pieces || (mode == Mode::CutOnce && n > 1)) {
      size_t step = piece;
      // The step is captured by value because httplib runs the provider after serve() has
      // returned.
      auto provide = [step](size_t offset, httplib::DataSink& sink) {
        // The last piece is whatever remains: with a step of 7 and 3 bytes left, k is 3.
        size_t k = std::min(step, kTopology.size() - offset);
        return sink.write(kTopology.data() + offset, k);
      };
      if (chunked) {
        res.set_chunked_content_provider("application/json", [provide](size_t offset, httplib::DataSink& sink) {
          // A chunked body announces no length, so its end has to be signalled by done(); the
          // sized variant below stops by itself once the offset reaches the announced size.
          if (offset >= kTopology.size()) {
            sink.done();
            return true;
          }
          return provide(offset, sink);
        });
      } else {
        res.set_content_provider(kTopology.size(), "application/json",
                                 [provide](size_t offset, size_t, httplib::DataSink& sink) { return provide(offset, sink); });
      }
      return;
    }
    // The document up to the middle of its second host, then the
    // connection ends: at once, or once the test released it.
    bool hold = mode == Mode::Hold;
    // Announces the full size but delivers less, so the client can tell that the body is cut and
    // not merely short.
    res.set_content_provider(kTopology.size(), "application/json",
                             [this, hold](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset == 0) {
                                 // The cut falls inside the second host's name: alice/gw1 is
                                 // complete and can be handed over, the next host cannot. That is
                                 // why both tests that use it expect exactly one host.
                                 sink.write(kTopology.data(), kTopology.find("ñandú"));
                                 return true;
                               }
                               if (hold) {
                                 // Raised only after the first part was written, so a test that
                                 // sees it knows nothing more will arrive until release().
                                 holding = true;
                                 std::unique_lock<std::mutex> g(mu_);
                                 cv_.wait_for(g, 60s, [this] { return released_; });
                               }
                               // Returning false makes httplib give up on the response and close
                               // the connection in mid-body, whether the wait ended by release or
                               // by time.
                               return false;
                             });
  }

  httplib::Server svr_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

// If f returns normally the test is marked failed and an empty error comes back, so the caller's
// own checks still run. Exceptions other than errs::Failure pass through.
errs::Error failureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const errs::Failure& fl) {
    return fl.error();
  }
  ADD_FAILURE() << "no failure";
  return {};
}

class StreamTest : public ::testing::Test {
protected:
  // Declaration order matters: the client needs the server's url and the api needs the client, and
  // destruction in reverse keeps the server up until both are gone.
  BodyServer srv;
  ctx::Context bg = ctx::background();
  apiclient::Client client = apiclient::New(srv.url(), "tok", apiclient::WithoutRetryWait());
  apiclient::InventoryAPI api{client};
};

TEST_F(StreamTest, TinyPiecesDecodeAsTheWholeDocument) {
  const std::string want = wholeDecoded();
  for (bool chunked : {true, false}) {
    // Pieces of one byte split every escape and multibyte character, while the full size delivers
    // the document in one go. With both framings that makes eight runs, all held to the same
    // results.
    for (size_t piece : {size_t{1}, size_t{3}, size_t{7}, kTopology.size()}) {
      SCOPED_TRACE(testing::Message() << (chunked ? "chunked" : "sized") << ", pieces of " << piece);
      srv.chunked = chunked;
      srv.piece = piece;
      EXPECT_EQ(jsonio::encode(api.Topology(bg)), want);

      std::vector<std::string> seen;
      api.TopologyApps(bg, [&](const std::string& d, const apiclient::App& a) { seen.push_back(d + "/" + a.Name); });
      EXPECT_EQ(seen, (std::vector<std::string>{"alice/gw1/web", "alice/gw1/caf\xc3\xa9 \"q\"", "alice/ñandú/early"}));

      std::vector<std::string> hosts;
      size_t routes = 0;
      api.TopologyEach(
          bg, [&](const apiclient::Daemon& d) { hosts.push_back(d.Name + ":" + std::to_string(d.Apps.size())); },
          [&](const apiclient::Route&) { ++routes; });
      // A null host decodes as an empty record, as in the whole snapshot.
      EXPECT_EQ(hosts, (std::vector<std::string>{"alice/gw1:2", "alice/ñandú:1", ":0", "bob/x:0"}));
      EXPECT_EQ(routes, 1u);
    }
  }
}

TEST_F(StreamTest, BodyCutHalfwayFailsListingsAndRetriesRecords) {
  srv.mode = BodyServer::Mode::CutOnce;
  // Rows already handed over cannot be taken back: the listing fails.
  size_t hosts = 0;
  errs::Error e = failureOf([&] { api.TopologyEach(bg, [&](const apiclient::Daemon&) { ++hosts; }); });
  EXPECT_TRUE(errs::is(e, apiclient::ErrTransport)) << e.message();
  EXPECT_EQ(hosts, 1u);
  // CutOnce would have served a second try whole and alice/gw1 would have been handed over twice;
  // a count of 1 shows there was none.
  EXPECT_EQ(srv.requests.load(), 1);

  // A record decodes again from scratch on the next try.
  srv.requests = 0;
  // With the counter back at 0, the first try is cut again and the second gets the whole body,
  // hence the two requests.
  EXPECT_EQ(jsonio::encode(api.Topology(bg)), wholeDecoded());
  EXPECT_EQ(srv.requests.load(), 2);
}

TEST_F(StreamTest, CancellationEndsTheTransferMidBody) {
  srv.mode = BodyServer::Mode::Hold;
  ctx::Context c = ctx::withCancel(bg);
  std::atomic<size_t> hosts{0};
  std::thread canceller([&] {
    // Waits for both sides: the client has handed over a row and the server has gone quiet. The
    // cancellation then meets a transfer in which no bytes arrive.
    testkit::waitUntil([&] { return hosts > 0 && srv.holding; });
    c.cancel();
  });
  errs::Error e = failureOf([&] { api.TopologyEach(c, [&](const apiclient::Daemon&) { ++hosts; }); });
  canceller.join();
  // Released only after the call has failed; any earlier, the server's own cut could end the
  // transfer in place of the cancellation.
  srv.release();
  EXPECT_TRUE(errs::is(e, ctx::Canceled)) << e.message();
  EXPECT_TRUE(errs::is(e, apiclient::ErrTransport)) << e.message();
  EXPECT_EQ(hosts.load(), 1u);
}

TEST(StreamRetry, ErrorAnswersAreReadWholeAndRetriedBeforeTheBody) {
  testkit::Server srv;
  ctx::Context bg = ctx::background();
  apiclient::Client client = apiclient::New(srv.url(), "tok", apiclient::WithoutRetryWait());
  apiclient::InventoryAPI api(client);
  srv.script("GET", "/api/v1/topology",
             {testkit::text(503, "busy"), testkit::text(502, "busy"), testkit::json(200, kTopology)});
  size_t hosts = 0;
  api.TopologyEach(bg, [&](const apiclient::Daemon&) { ++hosts; });
  // The two refused tries hand over no rows, so the four hosts, the null one included, come from
  // the third answer alone.
  EXPECT_EQ(hosts, 4u);
  EXPECT_EQ(srv.count(), 3u);

  // A refusal is classified from its bounded body, as any call's.
  srv.on("GET", "/api/v1/topology", testkit::envelope(403, "scope_denied", "no", {"hosts:read"}));
  errs::Error e = failureOf([&] { api.TopologyEach(bg, [&](const apiclient::Daemon&) {}); });
  const auto* a = errs::as<apiclient::APIError>(e);
  ASSERT_NE(a, nullptr) << e.message();
  EXPECT_EQ(a->Status, 403);
  EXPECT_EQ(a->ScopesAllowed, std::vector<std::string>{"hosts:read"});

  // An HTML page in place of the snapshot, and an empty success body.
  srv.on("GET", "/api/v1/topology", testkit::html(200, "<!doctype html><p>sign in</p>"));
  e = failureOf([&] { api.TopologyEach(bg, [&](const apiclient::Daemon&) {}); });
  // The status is 200, so it is the HTML content and not the code that makes this a failure.
  EXPECT_NE(errs::as<apiclient::htmlError>(e), nullptr) << e.message();
  srv.on("GET", "/api/v1/topology", testkit::json(200, ""));
  e = failureOf([&] { api.Topology(bg); });
  EXPECT_EQ(e.message(), "EOF");
}

}  // namespace
