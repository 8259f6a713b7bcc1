// service_export_add: publishes a container port, or a loopback port of the
// host itself, as an app; a public http app also gets its HTTPS URL.
#include <fmt/core.h>

#include <algorithm>

#include "apiclient/inventory.h"
#include "apiclient/publishing.h"
#include "publish.h"
#include "strs/strs.h"
#include "tool.h"
#include "views.h"

namespace mcpserver {

namespace {

// Arguments as the caller sent them, before trimming or defaults. Only daemon and port are
// required by the schema; the rule that container or host must be present, and that a host export
// needs app, cannot be read from the field list and is enforced in exportAdd.
struct exportAddIn {
  std::string daemon;
  int64_t port = 0;
  std::string container, app, proto;
  // The trailing underscore is there because public is a C++ keyword; the JSON field is still
  // called "public".
  bool public_ = false;
  std::string host, auth;
  static auto jsonFields() {
    using F = jsonio::Fields<exportAddIn>;
    return std::make_tuple(
        F::req("daemon", &exportAddIn::daemon, "host that runs the container, fully qualified 'username/daemon' from host_list"),
        F::req("port", &exportAddIn::port,
               "port INSIDE the container (or on the host, for a host-port export) that serves the traffic, for example 80"),
        F::omit("container", &exportAddIn::container,
                "container name exactly as the host reports it (see host_list export_candidates); omit only for a "
                "host-port export"),
        F::omit("app", &exportAddIn::app,
                "app name; becomes the first label of the public hostname; defaults to the container name and is "
                "REQUIRED for a host-port export"),
        F::omit("proto", &exportAddIn::proto, "http (default), tcp or udp; only http can get a public HTTPS URL")
            .withEnum(appProtos),
        F::omit("public", &exportAddIn::public_,
                "true to publish an http app at https://{app}-{username}.{domain}; ignored for tcp and udp"),
        F::omit("host", &exportAddIn::host,
                "host-port export only: the dial address on the machine itself, which must be loopback (127.0.0.1). "
                "Leave empty for a container export"),
        F::omit("auth", &exportAddIn::auth,
                "none (default) or halvane: with halvane, visitors must sign in to Halvane and be the owner or on the "
                "app's viewer list (service_viewer_add). http apps only")
            .withEnum(appAuthModes));
  }
};

// The reply carries the cleaned values that were sent to the Console for daemon, app and proto, so
// a caller can reuse them without repeating the trimming and defaulting.
struct exportAddOut : Outcome {
  std::string target, daemon, app, proto;
  bool public_ = false;
  std::string auth, public_url;
  exportRemoveArgs remove_args;
  static auto jsonFields() {
    using F = jsonio::Fields<exportAddOut>;
    return std::tuple_cat(
        std::make_tuple(
            F::req("target", &exportAddOut::target, "username/daemon/app: use this value wherever a tool asks for a target"),
            F::req("daemon", &exportAddOut::daemon), F::req("app", &exportAddOut::app),
            F::req("proto", &exportAddOut::proto), F::req("public", &exportAddOut::public_),
            F::omit("auth", &exportAddOut::auth, "halvane when the export requires a Halvane sign-in at the edge"),
            F::omit("public_url", &exportAddOut::public_url, "the public HTTPS URL, when this export has one"),
            F::req("remove_args", &exportAddOut::remove_args, "pass verbatim to service_export_remove to undo this")),
        outcomeFields<exportAddOut>());
  }
};

constexpr const char* kExportAddText =
    "Publishes a container port as a Halvane app: the main way to make a service reachable. With proto \"http\" and "
    "public true the app gets https://{app}-{username}.{domain}, served by the Halvane edge with a real certificate; "
    "the exact URL comes back as public_url, and there is nothing else to configure (no DNS, certificate, firewall "
    "rule or port forwarding). With public false it stays private to the mesh, and other hosts reach it through a "
    "proxy port (service_proxy_port_add). container and port must match what the host reports (host_list "
    "export_candidates, service_list kind \"candidates\"). An offline host gets the export when it reconnects; until "
    "then it shows under pending_exports. To publish something the machine serves itself, omit container and pass "
    "host \"127.0.0.1\" with an explicit app: only loopback addresses are accepted, because the Console will not dial "
    "arbitrary addresses. app becomes the first label of the public hostname and defaults to the container name. With "
    "auth \"halvane\" the public hostname is put behind a Halvane login: only the owner and the accounts added with "
    "service_viewer_add get in, everyone else is refused at the edge, and the app learns the visitor from the "
    "X-Halvane-User and X-Halvane-Email request headers. That gate covers HTTP through the edge only: gateway ports, "
    "proxy ports and node-front custom domains bypass it. auth \"none\", the default, lets anyone with the URL open it.";

// Warnings about the host and container, from a topology read before the
// change: the export is recorded either way.
std::vector<std::string> exportWarnings(const std::string& daemon, const std::string& container, int64_t port,
                                        const apiclient::Topology& topo) {
  // A host missing from the topology ends the checks here: without its record there is no online
  // state or container list to compare with.
  const apiclient::Daemon* d = findDaemon(topo, daemon);
  if (!d) {
    return {fmt::format("host {} is not in this account's topology yet. The export is recorded, but nothing serves it "
                        "until that host enrolls and connects.",
                        strs::quote(daemon))};
  }
  std::vector<std::string> out;
  if (!d->Online()) {
    out.push_back(fmt::format("host {} is offline right now. The export is recorded and only applied when the host "
                              "reconnects, so the app will not answer until then.",
                              strs::quote(daemon)));
  }
  // A host-port export names no container, so the online check above is the only one that applies
  // to it.
  if (container.empty()) return out;
  // An empty list means the name cannot be checked, which is different from the name being wrong.
  // For an offline host the warning above already explains enough, so no second one is added.
  if (d->Containers.empty()) {
    if (d->Online()) {
      out.push_back(fmt::format("host {} reports no containers (container discovery may be off there), so the "
                                "container name could not be checked.",
                                strs::quote(daemon)));
    }
    return out;
  }
  // The name must match exactly; a difference in case or a stray inner space counts as not found.
  auto ct = std::find_if(d->Containers.begin(), d->Containers.end(),
                         [&](const apiclient::Container& c) { return c.Name == container; });
  // The port is compared only once the container is found, so a wrong name gives one warning and
  // not two. For example, container web reporting port 80 with an export of port 8080 ends in the
  // port warning below.
  if (ct == d->Containers.end()) {
    out.push_back(fmt::format("host {} does not report a container named {}, so this export will not resolve. Call "
                              "host_list and copy a container name from export_candidates.",
                              strs::quote(daemon), strs::quote(container)));
  } else if (std::none_of(ct->Ports.begin(), ct->Ports.end(),
                          [&](const apiclient::ContainerPort& p) { return p.Port == port; })) {
    out.push_back(fmt::format("container {} on {} does not report port {}. If the container does not actually listen "
                              "there, the app will accept connections and fail.",
                              strs::quote(container), strs::quote(daemon), port));
  }
  return out;
}

// The public URL of a public http export just made. The export exists
// whatever happens here, so a read that fails becomes a warning naming what
// could not be confirmed, never the tool's failure.
void fillPublicURL(const call& cl, exportAddOut& out) {
  // Three separate reads, each captured on its own, so that one failing does not stop the others.
  // The username and domain are needed only if the topology does not show the route.
  std::string username, domain;
  errs::Error userErr = errs::capture([&] { username = cl.s.whoami(cl.ctx); });
  errs::Error infoErr = errs::capture([&] { domain = cl.s.info(cl.ctx).Domain; });
  apiclient::Topology topo;
  errs::Error topoErr = errs::capture([&] { topo = apiclient::InventoryAPI(cl.api()).Topology(cl.ctx); });
  // The host name the Console has published wins over one put together here. If the app is absent
  // or its PublicHost is still empty, public_url stays empty and the fallback below runs.
  if (!topoErr) {
    const apiclient::App* a = findApp(topo, out.target);
    if (a && !a->PublicHost.empty()) out.public_url = "https://" + a->PublicHost;
  }
  if (out.public_url.empty()) {
    // When both reads failed, the username error is the one reported. A topology error is not
    // considered here, because the address can be derived without it.
    errs::Error why = userErr ? userErr : infoErr;
    if (!why && (username.empty() || domain.empty())) {
      why = errs::New(username.empty() ? "the token's username is empty" : "the Console reports no shared domain");
    }
    if (why) {
      out.warnings.push_back(fmt::format(
          "The export was created, but its public URL could not be worked out ({}). Call service_status with target "
          "\"{}\" in a few seconds to read it; do not call service_export_add again.",
          briefly(why), out.target));
      // Leaves public_url empty, which exportAdd relies on to choose its next steps, and skips the
      // reachability check because there is no address to check.
      return;
    }
    out.public_url = fmt::format("https://{}-{}.{}", out.app, username, domain);
    // Tells apart not being able to look from having looked and found no route yet, since the
    // caller should read the two differently.
    if (topoErr) {
      out.warnings.push_back(fmt::format(
          "The export was created, but the topology could not be read back to confirm its route ({}), so public_url "
          "is the address the Console normally mints, not one it confirmed. Re-check with service_status on this "
          "target.",
          briefly(topoErr)));
    } else {
      out.warnings.push_back(
          "the Console has not published this route yet, so public_url is the address it will normally mint, not one "
          "it confirmed. It appears within a few seconds of the host applying the export; if it never does, the "
          "account's hostname quota is full. Re-check with service_status on this target.");
    }
  }
  // Runs for a published address and for a derived one alike, and adds to the warnings already
  // collected.
  auto more = reachabilityWarnings("public_url", out.public_url);
  out.warnings.insert(out.warnings.end(), more.begin(), more.end());
}

// Works in a fixed order: clean and check the arguments, read the topology for warnings, write the
// export, then build the reply. The argument checks come before the first Console call made here,
// so a bad argument is reported without the export being sent.
exportAddOut exportAdd(const call& cl, const exportAddIn& in) {
  std::string daemon = requireHostFix(
      cl, in.daemon, "a host is \"username/daemon\", for example 'alice/vm1'. Call host_list and copy a \"daemon\" value");
  // Trimming comes before the emptiness tests, so an argument made only of spaces counts as left
  // out.
  std::string container(strs::trim(in.container)), host(strs::trim(in.host)), app(strs::trim(in.app));
  // An explicit app wins; the container name is borrowed only when none was given. A host-port
  // export has nothing to borrow and is caught further down.
  if (!container.empty() && app.empty()) app = suggestedApp(container);
  // The code below counts on cl.fail not coming back: past this point at least one of container
  // and host is set.
  if (container.empty() && host.empty()) {
    cl.fail("neither container nor host was given, so there is nothing to publish.",
            "pass \"container\" (from host_list export_candidates) for a container export, or host \"127.0.0.1\" "
            "plus an explicit \"app\" for a host-port export");
  }
  // Reached with an empty container only when host is set, so the message can speak of a host-port
  // export.
  if (container.empty() && app.empty()) {
    cl.fail("a host-port export has no container name to borrow, so \"app\" is required.",
            "pass an \"app\" name: lowercase letters, digits and hyphens, for example 'web'");
  }
  // Placed after the default is filled in, so a name derived from the container is checked as
  // strictly as a typed one.
  requireAppName(cl, app);
  // The tests below use the chosen value, while the error message quotes what the caller typed.
  std::string proto = choice(in.proto, "http");
  if (proto != "http" && proto != "tcp" && proto != "udp") {
    cl.fail(fmt::format("unknown proto {}.", strs::quote(in.proto)), "use http, tcp or udp");
  }
  requirePort(cl, in.port, "pass the port the service listens on inside the container, for example 80");
  std::string auth = requireAuth(cl, in.auth);
  // Needs the final proto, so it must follow the defaulting above: auth "halvane" with proto left
  // out passes as http, while the same auth with tcp is refused.
  if (auth == "halvane" && proto != "http") {
    cl.fail(fmt::format("auth \"halvane\" needs proto \"http\", but this export is {}.", strs::quote(proto)),
            "the Halvane sign-in gate runs in the HTTP edge; for raw tcp/udp there is no request to gate. Publish it "
            "as http, or drop auth");
  }

  // Read before the write because the warnings compare the request with what the host already
  // reports, not with the effect of this export.
  apiclient::Topology topo = cl.console([&] { return apiclient::InventoryAPI(cl.api()).Topology(cl.ctx); });
  exportAddOut out;
  // This assigns the whole list, so it has to come before fillPublicURL and the other code that
  // appends warnings, or theirs would be lost.
  out.warnings = exportWarnings(daemon, container, in.port, topo);

  apiclient::Export e;
  e.Daemon = daemon;
  e.Name = app;
  e.Container = container;
  e.Port = in.port;
  e.Proto = proto;
  // Only an http app gets a public hostname; for tcp and udp the flag is
  // ignored, as the argument says, and not sent.
  e.Public = in.public_ && proto == "http";
  e.Host = host;
  e.Auth = auth;
  // From here on the export exists. Later trouble is therefore reported as a warning, so that the
  // caller does not take the call for failed and repeat it.
  cl.console([&] { apiclient::PublishingAPI(cl.api()).AddExport(cl.ctx, e); });

  // Joins the checked parts, for example alice/vm1 and web into alice/vm1/web. It must be set
  // before fillPublicURL, which looks the app up by this value and quotes it in its warnings.
  out.target = daemon + "/" + app;
  out.daemon = daemon;
  out.app = app;
  out.proto = proto;
  out.public_ = in.public_;
  // Left empty for the default mode, so the field speaks up only when a sign-in is required.
  if (auth == "halvane") out.auth = auth;
  // The final true answers the confirm argument of service_export_remove, which is what lets the
  // caller pass the object on unchanged.
  out.remove_args = exportRemoveArgs{daemon, app, true};
  // fillPublicURL reads out.target and out.app, so both are filled in above. A tcp or udp export
  // that asked to be public gets an explanation and no address.
  if (in.public_ && proto == "http") {
    fillPublicURL(cl, out);
  } else if (in.public_) {
    out.warnings.push_back(fmt::format(
        "public was true but proto is {}: only http apps get a public HTTPS hostname. To publish raw {} publicly, call "
        "service_gateway_add with this target and a host you own.",
        strs::quote(proto), proto));
  }

  // An empty container means host is set, as checked at the top, so the text has a real source in
  // both cases.
  std::string source = container.empty() ? fmt::format("host address {}:{}", host, in.port)
                                         : fmt::format("container {} port {}", container, in.port);
  out.summary = fmt::format("Exported {} on {} as app {}.", source, daemon, strs::quote(app));
  // Tests the address and not the public flag: a public http export whose address could not be
  // worked out takes the else branch and is sent to service_status.
  if (!out.public_url.empty()) {
    out.summary += " It is published at " + out.public_url + ".";
    // The address goes through shellWord because the caller is meant to paste this command into a
    // shell.
    out.next_steps = {"Verify from anywhere: curl -fsSI " + shellWord(out.public_url),
                      "If that fails, call service_status with target \"" + out.target +
                          "\" to see whether the host is offline, the export is still pending, or the service itself "
                          "is not answering."};
  } else {
    out.next_steps = {"Call service_status with target \"" + out.target + "\" to confirm the host applied the export.",
                      "To reach it from another host, call service_proxy_port_add with this target. To give it a "
                      "public HTTPS URL, call service_export_add again with proto \"http\" and public true."};
  }
  // Appended after the branches above because the sign-in advice applies whether or not there is a
  // public address yet.
  if (auth == "halvane") {
    out.next_steps.push_back("Only you can open it right now. Call service_viewer_add with target \"" + out.target +
                             "\" for every other Halvane account that should reach it.");
    out.next_steps.push_back(
        "The app receives the visitor in the X-Halvane-User and X-Halvane-Email headers; the edge strips any "
        "client-supplied copies, so they can be trusted as long as the app is reachable ONLY through the Halvane "
        "edge.");
  }
  out.next_steps.push_back("To undo this, pass remove_args verbatim to service_export_remove.");
  return out;
}

}  // namespace

const toolSpec& serviceExportAddTool() {
  // Built once on first use and kept for the life of the program, so callers may hold the
  // reference. The handler is bound to the two structs above, whose jsonFields describe the
  // arguments and the reply.
  static const toolSpec t = bindTool<exportAddIn, exportAddOut>({.name = "service_export_add",
                                                                 .title = "Publish a container port as an app",
                                                                 .hints = hint::idempotent,
                                                                 .scope = "services:manage",
                                                                 .text = kExportAddText},
                                                                exportAdd);
  return t;
}

}  // namespace mcpserver
