// reports: abuse reports about public hostnames.
#include "apiclient/inventory.h"
#include "cli/command.h"
#include "cli/output.h"
#include "cli/table.h"
#include "strs/strs.h"
#include "timefmt/timefmt.h"

namespace cli {

namespace {

// Both limits count bytes, not characters, because they are compared with the string's size.
constexpr size_t kDetailMax = 60;
// Three below the maximum, as the ellipsis takes three bytes in UTF-8: a detail of 61 bytes is cut
// to at most 57 and ends up at no more than 60. Change the two constants together.
constexpr size_t kDetailCut = 57;

void run(Env& env, Options& o) {
  auto reports = apiclient::InventoryAPI(env.api()).Reports(env.ctx);
  // Returns before any shortening, so the JSON keeps the full detail.
  if (o.json) return writeJSONValue(env.out, reports);
  Table tab(env.out, "WHEN\tHOST\tDETAIL");
  for (const auto& r : reports) {
    std::string detail = r.Detail;
    // Cut on a character boundary, so the table never shows half a letter.
    if (detail.size() > kDetailMax) detail = std::string(strs::cutUTF8(detail, kDetailCut)) + "\xe2\x80\xa6";
    // A detail of exactly 60 bytes arrives here uncut, as the test is "greater than".
    tab.row({timefmt::localDateTime(r.CreatedAt, false), r.Host, detail});
  }
  tab.flush();
}

}  // namespace

const Command& cmdReports() {
  static const Command c = command<Options>({.words = {"reports"},
                                             .args = Args::Raw,
                                             .json = "print the machine-readable array instead of the table",
                                             .rows = {{"reports", {"abuse reports about public hostnames"}}}},
                                            run);
  return c;
}

}  // namespace cli
