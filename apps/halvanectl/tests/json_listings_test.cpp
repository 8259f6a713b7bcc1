// The listings' -json forms against the Console emulator: each decodes back
// into the records the Console answers, byte for byte in the shared
// writer's layout, and the words the listings ignored stay ignored.
#include <functional>

#include "apiclient/client.h"
#include "apiclient/fleet.h"
#include "apiclient/inventory.h"
#include "cli_fixture.h"
#include "devconsole/seed.h"
#include "devconsole/server.h"

namespace {

using apiclient::Topology;

// What a script would decode the host-bound listings into.
struct HostApp {
  std::string daemon;
  apiclient::App app;
  static auto jsonFields() {
    using F = jsonio::Fields<HostApp>;
    return std::make_tuple(F::req("daemon", &HostApp::daemon), F::req("app", &HostApp::app));
  }
};
// Same shape as HostApp, with a different key for the record. The host name is repeated in each
// record because the printed array is flat, not grouped by host.
struct HostContainer {
  std::string daemon;
  apiclient::Container container;
  static auto jsonFields() {
    using F = jsonio::Fields<HostContainer>;
    return std::make_tuple(F::req("daemon", &HostContainer::daemon), F::req("container", &HostContainer::container));
  }
};
// A record carries one of the two optionals: the proxy-ports case in cases() sets bound for a port
// from ProxyPorts and pending for one from PendingAssigned. Which key appears tells a script the
// state, since there is no separate state field.
struct HostPort {
  std::string daemon;
  std::optional<apiclient::ProxyPort> bound, pending;
  static auto jsonFields() {
    using F = jsonio::Fields<HostPort>;
    return std::make_tuple(F::req("daemon", &HostPort::daemon), F::omit("proxy_port", &HostPort::bound),
                           F::omit("pending", &HostPort::pending));
  }
};
// The two halves have different types here, a GatewayStatus for a live port and a plain Gateway
// for a pending one, so they can't share one field and a flag.
struct HostGateway {
  std::string daemon;
  std::optional<apiclient::GatewayStatus> live;
  std::optional<apiclient::Gateway> pending;
  static auto jsonFields() {
    using F = jsonio::Fields<HostGateway>;
    return std::make_tuple(F::req("daemon", &HostGateway::daemon), F::omit("gateway", &HostGateway::live),
                           F::omit("pending", &HostGateway::pending));
  }
};
struct HostWeb {
  std::string daemon;
  bool off = false;
  std::string error;
  std::vector<apiclient::WebSite> sites;
  static auto jsonFields() {
    using F = jsonio::Fields<HostWeb>;
    return std::make_tuple(F::req("daemon", &HostWeb::daemon), F::omit("web_off", &HostWeb::off),
                           F::omit("web_error", &HostWeb::error), F::req("web_sites", &HostWeb::sites));
  }
};
// One record per host, unlike HostApp's one per app: the apps and the pending exports are nested
// arrays. Both use F::req, so a host with no proxied apps still has both keys.
struct HostProxy {
  std::string daemon;
  bool enabled = false;
  std::vector<apiclient::App> apps;
  std::vector<apiclient::Export> pending;
  static auto jsonFields() {
    using F = jsonio::Fields<HostProxy>;
    return std::make_tuple(F::req("daemon", &HostProxy::daemon), F::req("proxy_enabled", &HostProxy::enabled),
                           F::req("apps", &HostProxy::apps), F::req("pending_exports", &HostProxy::pending));
  }
};
// The order of the tuple is the order of the printed keys, which the byte comparisons depend on.
// The order of the members matters too, because cases() fills the first two by position and leaves
// the other counts at their zero defaults.
struct Status {
  std::string console;
  int64_t daemons = 0, online = 0, apps = 0, proxyPorts = 0, routes = 0;
  static auto jsonFields() {
    using F = jsonio::Fields<Status>;
    return std::make_tuple(F::req("console", &Status::console), F::req("daemons", &Status::daemons),
                           F::req("online", &Status::online), F::req("apps", &Status::apps),
                           F::req("proxy_ports", &Status::proxyPorts), F::req("routes", &Status::routes));
  }
};
// cases() fills this by position, so the member order is part of the contract. Swapping two
// neighbours of one type, such as target and pin, would still compile and put each value under the
// other's key.
struct HostUpdate {
  std::string name, version;
  bool capable = false;
  std::string target, pin;
  bool autoUpdate = false;
  std::optional<apiclient::UpdateStatus> update;
  static auto jsonFields() {
    using F = jsonio::Fields<HostUpdate>;
    return std::make_tuple(F::req("name", &HostUpdate::name), F::omit("version", &HostUpdate::version),
                           F::omit("update_capable", &HostUpdate::capable),
                           F::omit("update_target", &HostUpdate::target), F::omit("update_pin", &HostUpdate::pin),
                           F::req("auto_update", &HostUpdate::autoUpdate), F::omit("update", &HostUpdate::update));
  }
};
// Not the apiclient::UpdateStatus that HostUpdate::update holds. Inside this namespace the plain
// name means this struct, so the client's type has to be written with its qualifier.
struct UpdateStatus {
  apiclient::Updates fleet;
  std::vector<HostUpdate> hosts;
  static auto jsonFields() {
    using F = jsonio::Fields<UpdateStatus>;
    return std::make_tuple(F::req("fleet", &UpdateStatus::fleet), F::req("hosts", &UpdateStatus::hosts));
  }
};

// Reads from the Console through the client, as the commands do not.
struct Reads {
  // A reference, so the client must outlive this struct and any call made through it.
  const apiclient::Client& c;
  apiclient::InventoryAPI inv() const { return apiclient::InventoryAPI(c); }
  // Nothing is kept between calls. A case that derives several values from the topology should
  // hold one result, as the status case does, so that its counts describe the same answer.
  Topology topo() const { return inv().Topology(ctx::background()); }
};

// One listing: its words, and the records it must print as made from the
// Console's answers, in the type a script decodes them into.
struct Case {
  // The tests label failures with args[0] and args[1], so a case needs at least two words.
  std::vector<std::string> args;
  // The expected text; and the output decoded into that type and written
  // again (equal to the output exactly when nothing was lost or added).
  std::function<std::string(const Reads&)> want;
  // With both functions typed on strings, the record type is hidden inside the lambdas, and cases
  // of different types fit in one vector.
  std::function<std::string(const std::string&)> roundTrip;
};

// T has to be named by the caller, as a lambda argument can't be used to deduce the
// std::function's result type. The same T serves both directions: want encodes records built from
// the client's answers, and roundTrip decodes the command's text into T and encodes it again.
template <class T>
Case listing(std::vector<std::string> args, std::function<T(const Reads&)> want) {
  // want is captured by copy because the Case outlives this call's parameters. The newline is
  // added because the commands end their output with one, as in "[]\n".
  return {std::move(args), [want](const Reads& r) { return jsonio::encodeIndent(want(r)) + "\n"; },
          [](const std::string& text) {
            // Value-initialised, so a key that was omitted from the text leaves a zero, false or
            // empty field instead of an indeterminate one.
            T got{};
            jsonio::unmarshal(text, got);
            return jsonio::encodeIndent(got) + "\n";
          }};
}

// Flattens the topology into one list. pick is called once per daemon and appends as many records
// as it likes: a daemon with two apps adds two HostApps, one without apps adds nothing. The result
// follows the order of t.Daemons, which the byte comparison relies on. T is named by the caller
// because it appears only in the result and the body.
template <class T, class Pick>
std::vector<T> perHost(const Topology& t, Pick pick) {
  std::vector<T> out;
  for (const auto& d : t.Daemons) pick(d, out);
  return out;
}

// Building the table sends no request, since each lambda does its reading when want is called. bg
// is captured by value because the lambdas outlive this function.
std::vector<Case> cases() {
  const auto bg = ctx::background();
  return {
      listing<Status>({"status", "-json"},
                      [bg](const Reads& r) {
                        Topology t = r.topo();
                        // Sets console and daemons, leaving the other counts at zero for the loop
                        // to add to. The cast is required, as narrowing from size_t to int64_t
                        // isn't allowed inside braces.
                        Status s{r.inv().Health(bg), static_cast<int64_t>(t.Daemons.size())};
                        for (const auto& d : t.Daemons) {
                          s.online += d.Online();
                          s.apps += static_cast<int64_t>(d.Apps.size());
                          s.proxyPorts += static_cast<int64_t>(d.ProxyPorts.size());
                        }
                        s.routes = static_cast<int64_t>(t.Routes.size());
                        return s;
                      }),
      listing<std::vector<apiclient::Daemon>>({"daemons", "-json"}, [](const Reads& r) { return r.topo().Daemons; }),
      listing<std::vector<HostApp>>({"apps", "-json"},
                                    [](const Reads& r) {
                                      return perHost<HostApp>(r.topo(), [](const auto& d, auto& out) {
                                        for (const auto& a : d.Apps) out.push_back({d.Name, a});
                                      });
                                    }),
      listing<std::vector<HostPort>>({"proxy-ports", "-json"},
                                     [](const Reads& r) {
                                       return perHost<HostPort>(r.topo(), [](const auto& d, auto& out) {
                                         // Bound ports come before the pending ones within each
                                         // host, not across the whole list. Changing the order of
                                         // these loops would change the expected text.
                                         for (const auto& p : d.ProxyPorts) out.push_back({d.Name, p, std::nullopt});
                                         for (const auto& p : d.PendingAssigned)
                                           out.push_back({d.Name, std::nullopt, p});
                                       });
                                     }),
      listing<std::vector<HostContainer>>({"containers", "-json"},
                                          [](const Reads& r) {
                                            return perHost<HostContainer>(r.topo(), [](const auto& d, auto& out) {
                                              for (const auto& c : d.Containers) out.push_back({d.Name, c});
                                            });
                                          }),
      listing<std::vector<HostGateway>>({"gateway", "list", "-json"},
                                        [](const Reads& r) {
                                          return perHost<HostGateway>(r.topo(), [](const auto& d, auto& out) {
                                            // The same order as for the proxy ports: a host's live
                                            // gateways, then its pending ones, then the next host.
                                            for (const auto& g : d.GatewayPorts)
                                              out.push_back({d.Name, g, std::nullopt});
                                            for (const auto& g : d.PendingGateways)
                                              out.push_back({d.Name, std::nullopt, g});
                                          });
                                        }),
      listing<std::vector<HostWeb>>({"gateway", "web", "-json"},
                                    [](const Reads& r) {
                                      return perHost<HostWeb>(r.topo(), [](const auto& d, auto& out) {
                                        // Without a filter, a host that has nothing to say about
                                        // web serving is left out. A host that is switched off or
                                        // has an error gets a record even if its list of sites is
                                        // empty.
                                        if (d.WebOff || !d.WebError.empty() || !d.WebSites.empty()) {
                                          out.push_back({d.Name, d.WebOff, d.WebError, d.WebSites});
                                        }
                                      });
                                    }),
      // A filter names one host, before or after the flag.
      listing<std::vector<HostWeb>>({"gateway", "web", "-json", "alice/gw"},
                                    [](const Reads& r) {
                                      return perHost<HostWeb>(r.topo(), [](const auto& d, auto& out) {
                                        // With a filter the name is the only test, so the host is
                                        // expected even when it is on, has no error and has no
                                        // sites. The unfiltered case above would drop it.
                                        if (d.Name == "alice/gw")
                                          out.push_back({d.Name, d.WebOff, d.WebError, d.WebSites});
                                      });
                                    }),
      listing<std::vector<HostProxy>>({"gateway", "proxy", "alice/gw", "--json"},
                                      [](const Reads& r) {
                                        return perHost<HostProxy>(r.topo(), [](const auto& d, auto& out) {
                                          // The named host yields exactly one record, whether or
                                          // not it has proxied apps.
                                          if (d.Name != "alice/gw") return;
                                          // Filled by position: name, switch, then the two lists,
                                          // which start empty.
                                          HostProxy h{d.Name, d.ProxyEnabled, {}, {}};
                                          for (const auto& a : d.Apps) {
                                            // A host's apps can be of other kinds as well, and
                                            // those belong to the apps listing. Pending exports
                                            // are filtered the same way below.
                                            if (a.Kind == "proxy") h.apps.push_back(a);
                                          }
                                          for (const auto& e : d.PendingExports) {
                                            if (e.Kind == "proxy") h.pending.push_back(e);
                                          }
                                          out.push_back(h);
                                        });
                                      }),
      listing<apiclient::WebDefaultSite>({"gateway", "default-site", "-json"},
                                         [bg](const Reads& r) { return r.inv().WebDefaultSite(bg); }),
      listing<std::vector<apiclient::Export>>({"export", "list", "-json"},
                                              [bg](const Reads& r) { return r.inv().Exports(bg); }),
      listing<std::vector<apiclient::AppViewer>>({"viewer", "list", "-json"},
                                                 [bg](const Reads& r) { return r.inv().AppViewers(bg); }),
      listing<std::vector<apiclient::AppViewer>>(
          {"viewer", "list", "alice/web1/site", "-json"},
          [bg](const Reads& r) { return r.inv().AppViewers(bg, "alice/web1/site"); }),
      listing<std::vector<apiclient::Grant>>({"share", "list", "-json"},
                                             [bg](const Reads& r) { return r.inv().Grants(bg); }),
      listing<std::vector<apiclient::Takedown>>({"takedown", "list", "-json"},
                                                [bg](const Reads& r) { return r.inv().Takedowns(bg); }),
      listing<std::vector<apiclient::Report>>({"reports", "-json"},
                                              [bg](const Reads& r) { return r.inv().Reports(bg); }),
      listing<std::vector<apiclient::AuditEntry>>({"audit", "-n", "3", "-json"},
                                                  [bg](const Reads& r) { return r.inv().Audits(bg, 3); }),
      listing<std::vector<apiclient::Usage>>({"usage", "-json"}, [bg](const Reads& r) { return r.inv().Usage(bg); }),
      listing<UpdateStatus>({"update", "status", "-json"},
                            [bg](const Reads& r) {
                              UpdateStatus u{apiclient::FleetAPI(r.c).Updates(bg), {}};
                              // The temporary Topology stays alive for the whole loop, because the
                              // range binds directly to its member. Getting the list through a
                              // function that returns a reference would not extend its life in the
                              // same way.
                              for (const auto& d : r.topo().Daemons) {
                                // Seven values in HostUpdate's member order.
                                u.hosts.push_back({d.Name, d.Version, d.UpdateCapable, d.UpdateTarget, d.UpdatePin,
                                                   d.AutoUpdate, d.Update});
                              }
                              return u;
                            }),
  };
}

// Given both to demoAccount and to the account's Clock, so the seeded times and the emulator's
// clock agree and don't move with the real time.
constexpr int64_t kNow = 1767225600;

// Runs the commands and a separate client against one emulator. There is no SetUp here: each test
// calls start() with its own account first, and both pointers are null until then.
class JSONListingTest : public CliTest {
protected:
  // Takes the account by value and overwrites its Clock, so a Clock set by a test has no effect.
  // The environment variables and the client get the same address and token, which makes the
  // command and the expected records come from the same account.
  void start(devconsole::Account account) {
    account.Clock = kNow;
    devconsole::Options opts;
    opts.token = "hvt_json";
    opts.account = std::move(account);
    console_ = std::make_unique<devconsole::Server>(opts);
    // Comes before the uses of baseURL() below, which hand the address to the command and to the
    // client.
    console_->start();
    ::setenv("HALVANE_TOKEN", "hvt_json", 1);
    ::setenv("HALVANE_CONSOLE", console_->baseURL().c_str(), 1);
    client_ = std::make_unique<apiclient::Client>(apiclient::New(console_->baseURL(), "hvt_json"));
  }
  // Runs a command that should succeed and stay silent on stderr. The checks don't stop the test,
  // so the output is returned even after a failure and the caller's comparisons still run. args
  // must not be empty.
  std::string out(const std::vector<std::string>& args) {
    auto r = run(args);
    EXPECT_FALSE(r.err) << args[0] << ": " << r.err.message();
    EXPECT_EQ(r.err_text, "");
    return r.out;
  }
  // Pointers, because the server needs the account that start() receives. Members are destroyed in
  // reverse order, so the client goes before the server it talks to.
  std::unique_ptr<devconsole::Server> console_;
  std::unique_ptr<apiclient::Client> client_;
};

// Two comparisons cover different mistakes: the first sets the output against independently read
// records, the second shows that the output survives decoding into the script's type. The size
// check works because an empty array, "[]\n", is exactly 3 bytes, so anything longer than 3 has
// content.
TEST_F(JSONListingTest, EveryListingDecodesBackIntoTheConsolesRecords) {
  start(devconsole::demoAccount(kNow));
  Reads reads{*client_};
  for (const Case& c : cases()) {
    std::string name = c.args[0] + " " + c.args[1];
    std::string got = out(c.args);
    // want reads the Console after the command has run, so the match also requires that listing
    // something doesn't change what the next read returns, the audit entries included.
    EXPECT_EQ(got, c.want(reads)) << name;
    EXPECT_EQ(c.roundTrip(got), got) << name;
    // Something to decode: the demo account fills every listing.
    EXPECT_GT(got.size(), 3u) << name;
  }
}

TEST_F(JSONListingTest, AnEmptyAccountListsEmptyArrays) {
  devconsole::Account empty;
  empty.Username = "alice";
  start(std::move(empty));
  for (const Case& c : cases()) {
    std::string got = out(c.args);
    // An ASSERT, since front() on an empty string below is undefined.
    ASSERT_FALSE(got.empty()) << c.args[0];
    // The status, default-site and update status cases print a single object and are passed over
    // here. Every other case must give an empty array, not null and not an empty text.
    if (got.front() == '[') {
      EXPECT_EQ(got, "[]\n") << c.args[0] << " " << c.args[1];
    }
  }
  // The loop skipped this one because it starts with a brace. The zero counts must be printed, not
  // omitted.
  EXPECT_EQ(out({"status", "-json"}),
            "{\n  \"console\": \"ok\",\n  \"daemons\": 0,\n  \"online\": 0,\n  \"apps\": 0,\n  \"proxy_ports\": 0,\n"
            "  \"routes\": 0\n}\n");
}

// Markup in a Console value is escaped, through the whole-list writer and
// through the one that writes records as they are decoded, and decodes back
// to the same text.
TEST_F(JSONListingTest, MarkupInANameIsEscaped) {
  const std::string markup = "<b>a&b</b>";
  auto account = devconsole::demoAccount(kNow);
  // Appended last, so the probe below finds it with back(). The name is used once inside a longer
  // value and once as a whole value.
  account.Takedowns.push_back({markup + ".test", markup, kNow});
  // The first app of the first host, which the apps listing prints first, so its probe uses
  // front(). The demo account must keep at least one host with one app.
  account.Hosts[0].Apps[0].Name = markup;
  start(std::move(account));
  // The words of a listing, and a check that its decoded output holds the original markup. The
  // lambdas capture markup by reference, which is fine as they don't outlive the test.
  struct Probe {
    std::vector<std::string> args;
    std::function<bool(const std::string&)> found;
  };
  for (const Probe& p : std::vector<Probe>{
           {{"takedown", "list", "-json"},
            [&](const std::string& text) {
              std::vector<apiclient::Takedown> ts;
              jsonio::unmarshal(text, ts);
              return ts.back().Host == markup + ".test" && ts.back().Reason == markup;
            }},
           {{"apps", "-json"},
            [&](const std::string& text) {
              std::vector<HostApp> as;
              jsonio::unmarshal(text, as);
              return as.front().app.Name == markup;
            }},
       }) {
    std::string got = out(p.args);
    // Covers the whole output, so a raw character in any other record would fail as well.
    EXPECT_EQ(got.find_first_of("<>&"), std::string::npos) << got;
    EXPECT_NE(got.find("\\u003cb\\u003ea\\u0026b\\u003c/b\\u003e"), std::string::npos) << p.args[0];
    EXPECT_TRUE(p.found(got)) << p.args[0];
  }
}

// The listings that read no flags still ignore every other word, so nothing
// that printed a table before prints anything else; a help word asks for
// the listing's help instead.
TEST_F(JSONListingTest, OtherWordsStayIgnored) {
  start(devconsole::demoAccount(kNow));
  std::string table = out({"proxy-ports"});
  // An ASSERT, because the comparisons below mean nothing if the baseline isn't a table.
  ASSERT_EQ(table.rfind("DAEMON", 0), 0u) << table;
  // Near misses of the flag: switched off, given a value that isn't a boolean, and a longer word
  // that merely begins with it. None of them may select JSON or cause an error.
  for (const auto& args : std::vector<std::vector<std::string>>{{"proxy-ports", "extra", "-x"},
                                                                {"proxy-ports", "-json=false"},
                                                                {"proxy-ports", "-json=maybe"},
                                                                {"proxy-ports", "-jsonx"}}) {
    EXPECT_EQ(out(args), table) << args[1];
  }
  // Here help counts as success and goes to stdout, since out() expects no error and an empty
  // stderr. rfind with position 0 tests for a prefix, so the text after the usage line is left
  // open.
  EXPECT_EQ(out({"proxy-ports", "extra", "-h"}).rfind("usage: halvanectl proxy-ports [-json]\n", 0), 0u);
  std::string json = out({"proxy-ports", "-json"});
  EXPECT_EQ(json.front(), '[');
  // Two dashes and an explicit true value are accepted too, also after a word that is ignored.
  for (const auto& word : {"--json", "-json=true", "--json=1"})
    EXPECT_EQ(out({"proxy-ports", "extra", word}), json) << word;
  // A listing that checks its words sees them without the flag.
  EXPECT_EQ(run({"gateway", "default-site", "-json", "x"}).err.message(),
            "usage: gateway default-site [set -mode M [-url U] [-html FILE]]");
}

}  // namespace
