// reports: abuse reports about public hostnames.
#include "apiclient/client.h"
#include "apiclient/types.h"
#include "cli/table.h"
#include "cmd/commands.h"
#include "strs/strs.h"
#include "timefmt/timefmt.h"

namespace cli {

namespace {
constexpr size_t kDetailMax = 60;
constexpr size_t kDetailCut = 57;
}  // namespace

void cmdReports(Invocation& inv) {
  auto reports = inv.api().Reports(inv.ctx);
  Table tab(inv.io.out, "WHEN\tHOST\tDETAIL");
  for (const auto& r : reports) {
    std::string detail = r.Detail;
    // Cut on a character boundary, so the table never shows half a letter.
    if (detail.size() > kDetailMax) detail = std::string(strs::cutUTF8(detail, kDetailCut)) + "\xe2\x80\xa6";
    tab.row({timefmt::localDateTime(r.CreatedAt, false), r.Host, detail});
  }
  tab.flush();
}

}  // namespace cli
