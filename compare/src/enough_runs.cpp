/*
 * Counts the runs each build has or will get, a saved build (saved_from set) its stored ones and
 * the others `runs`, and tests each against the baseline with verdict_possible. The first build
 * that falls short is the one the message can name. The run counts that would be enough are merged
 * over all the short builds.
 */
#include "enough_runs.h"

#include <algorithm>

#include "text.h"

namespace opcost_compare {

std::optional<std::string> too_few_runs(const std::vector<Build>& builds, std::size_t baseline, std::size_t runs,
                                        std::size_t rows) {
  auto live = [](const Build& build) { return build.saved_from.empty(); };
  auto count = [&](const Build& build) { return live(build) ? runs : build.runs.size(); };
  const Build& base = builds.at(baseline);
  const Build* first_short = nullptr;
  std::optional<std::size_t> enough = 0;  // none where no number of runs now is
  for (const Build& build : builds) {
    if (&build == &base || verdict_possible(count(build), count(base), rows)) continue;
    if (!first_short) first_short = &build;
    // When both sides run now, k raises both counts; when one is saved, its count is fixed and
    // only the other can grow; when both are saved, k stays none.
    std::optional<std::size_t> k;
    if (live(build) && live(base)) k = runs_for_verdict(rows);
    else if (live(build) || live(base)) k = runs_for_verdict(rows, live(build) ? count(base) : count(build));
    // The largest need wins, so 7 and 9 give 9, and one short build without a k leaves none for
    // good.
    enough = k && enough ? std::optional<std::size_t>(std::max(*k, *enough)) : std::nullopt;
  }
  if (!first_short) return std::nullopt;
  auto runs_of = [](std::size_t n) { return plural(static_cast<long long>(n), "run", "runs"); };
  std::string among = "no row can be called different among " + plural(static_cast<long long>(rows), "row", "rows") + "; ";
  std::string can = enough ? "-k " + std::to_string(*enough) + " or more can" : "no number of runs now can";
  if (std::all_of(builds.begin(), builds.end(), live))
    return "with " + runs_of(runs) + " of each build " + among + can;
  return "with " + runs_of(count(*first_short)) + " of " + printable(first_short->name) + " against " +
         std::to_string(count(base)) + " of " + printable(base.name) + " " + among + can;
}

}  // namespace opcost_compare
