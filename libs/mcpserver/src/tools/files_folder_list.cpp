// files_folder_list: every folder the account's hosts declare, and why
// each one is or is not shared.
#include <fmt/core.h>

#include <algorithm>

#include "apiclient/each.h"
#include "folders.h"
#include "paging.h"
#include "strs/strs.h"

namespace mcpserver {

namespace {

// Answers one read-only tool call by streaming an account's folders from the Console and returning
// a page of them with advice on what to do next. The input is trimmed and its host turned into a
// fully qualified name; then each folder that passes the host filter is offered to the page and
// encoded only if the page wants it. The page result supplies the rows, the total and the cursor.
// kFolderPage goes both to the pager and to the advertised schema, so the two agree on the page
// size.
constexpr int64_t kFolderPage = 100;

struct folderListIn : pageArgs {
  std::string host, username;
  static auto jsonFields() {
    using F = jsonio::Fields<folderListIn>;
    return std::tuple_cat(
        std::make_tuple(
            F::omit("host", &folderListIn::host,
                    "only list folders on this host, as username/daemon or just the host name; omit for every host"),
            F::omit("username", &folderListIn::username,
                    "account whose folders to act on; leave empty to use the token's own account (operator "
                    "credentials must set it)")),
        pageArgFields<folderListIn>());
  }
};

struct folderListOut : Outcome, pageKeys {
  pageItems<folderView> folders;
  static auto jsonFields() {
    using F = jsonio::Fields<folderListOut>;
    return std::tuple_cat(std::make_tuple(F::req("folders", &folderListOut::folders,
                                                 "every folder this account's hosts declare, shared or not")),
                          pageOutFields<folderListOut>(), outcomeFields<folderListOut>());
  }
};

folderListOut list(const call& cl, const folderListIn& in) {
  std::string user(strs::trim(in.username));
  std::string host(strs::trim(in.host)), daemon;
  // Folders are matched below by comparing f.Daemon for equality, so a bare host name has to be
  // qualified first. An empty host skips the lookup and leaves daemon empty, which switches the
  // filter off.
  if (!host.empty()) daemon = cl.console([&] { return cl.s.qualify(cl.ctx, user, host); });
  pager pg(cl, in, {{"host", daemon}, {"username", user}}, kFolderPage);
  // The page has a single section with an empty name, which is why offer and keep use index 0 and
  // the rows come back as items[0].
  orderedPage page(pg, {""});
  int64_t shared = 0;
  folderCall(cl, [&] {
    apiclient::FileFoldersEach(cl.api(), cl.ctx, user, [&](const apiclient::FileFolder& f) {
      if (!daemon.empty() && f.Daemon != daemon) return;
      // Counted before the page is asked, so the figure in the summary covers every folder that
      // passes the host filter, not just the rows on this page.
      if (f.Shareable) ++shared;
      if (page.offer(0, f.Target)) page.keep(0, jsonio::encode(toFolderView(f)));
    });
  });
  pageResult r = page.finish();
  folderListOut out;
  out.folders.json = std::move(r.items[0]);
  out.total = r.totalKey();
  out.next_cursor = r.next;
  if (r.total == 0) {
    out.summary = "This account has no folders.";
    out.next_steps = {
        "a folder is created by the HOST, not here: add a [[files.folders]] block with a name, path and mode to that "
        "machine's halvaned config and restart halvaned",
        "then call files_folder_list again; the new folder appears once the host reconnects"};
    return out;
  }
  out.summary = fmt::format("{} folder(s), {} currently shared.", r.total, shared) + showing(r);
  if (!r.next.empty()) out.next_steps.push_back(pageStep(cl, r, "host for one host's folders"));
  out.next_steps.insert(out.next_steps.end(),
                        {"read each folder's status field: it says in one sentence why that folder is or is not shared",
                         "call files_folder_enable with a handle from this list to share one (it cannot create one)",
                         "browse or transfer files in the Console web UI; these tools cannot read file content"});
  return out;
}

constexpr const char* kListIntro =
    "Lists the Folders this account's hosts export and whether the Console shares each one. This is the "
    "place to start: handles come from here, and each folder's status field says in one sentence why it "
    "is or is not reachable. ";

}  // namespace

const toolSpec& filesFolderListTool() {
  // The spec is given a bare pointer into text, so text is static and declared first. A local
  // string would leave that pointer dangling once this function returned.
  static const std::string text = std::string(kListIntro) + kFoldersClosing + kPageSentence;
  static const toolSpec t = bindTool<folderListIn, folderListOut>({.name = "files_folder_list",
                                                                   .title = "List shared folders",
                                                                   .hints = hint::readOnly,
                                                                   .scope = "read or files:manage",
                                                                   .text = text.c_str()},
                                                                  list,
                                                                  pagedSchema(jsonio::inputSchema<folderListIn>(), kFolderPage));
  return t;
}

}  // namespace mcpserver
