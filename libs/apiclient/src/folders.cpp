// Shared folders: the list, and the two switches of one folder.
#include "apiclient/folders.h"

#include "apiclient/call.h"
#include "apiclient/each.h"
#include "apiclient/client.h"
#include "apiclient/query.h"

namespace apiclient {

namespace {
// The list request and both switches build on this path; disabling adds the handle as one more
// segment.
constexpr std::string_view kFolders = "/api/v1/files/folders";
}  // namespace

std::vector<FileFolder> FoldersAPI::FileFolders(const ctx::Context& c, std::string_view owner) const {
  return get<std::vector<FileFolder>>(*c_, c, query(kFolders, ownerQuery(owner)));
}

// Sends the same request as FileFolders, but passes the folders to fn through getEach instead of
// returning a vector.
void FileFoldersEach(const Client& cl, const ctx::Context& c, std::string_view owner,
                     const std::function<void(const FileFolder&)>& fn) {
  getEach<FileFolder>(cl, c, query(kFolders, ownerQuery(owner)), fn);
}

// The owner goes in the query, while handle and mode travel in the JSON body. The result is the
// folder decoded from the reply, not an echo of the arguments.
FileFolder FoldersAPI::EnableFileFolder(const ctx::Context& c, std::string_view owner, std::string_view handle,
                                        std::string_view mode) const {
  EnableFolderRequest req{std::string(handle), std::string(mode)};
  FileFolder out;
  do_(*c_, c, "POST", query(kFolders, ownerQuery(owner)), &req, &out);
  return out;
}

void FoldersAPI::DisableFileFolder(const ctx::Context& c, std::string_view owner, std::string_view handle) const {
  // pathEscape raises on an empty handle, so a DELETE on the bare collection path cannot go out by
  // mistake. A handle such as "a/b" stays one segment, "a%2Fb".
  do_(*c_, c, "DELETE", query(std::string(kFolders) + "/" + pathEscape(handle), ownerQuery(owner)));
}

}  // namespace apiclient
