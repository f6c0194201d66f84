// SPDX-License-Identifier: MIT
// explain: what time specifications mean, field by field, in words and in runs.
#include "tools/velmora-schedule/commands.h"
#include "tools/velmora-schedule/findings.h"
#include "tools/velmora-schedule/render.h"
#include "tools/velmora-schedule/words.h"

namespace velmora::inspect {

namespace {

// Compiles the text and lists up to count runs from `from`, looking for clock changes within
// kClockChangeDays. The runs are then trimmed to --until and to what RFC 3339 can write. Warnings
// are judged against the seen week and weekStart, and those matching the ignore rules are marked.
Explanation Explain(const std::string& text, Seeing& seeing, std::int64_t from,
                    std::optional<std::int64_t> until, std::size_t count,
                    std::optional<int> weekStart, const std::vector<IgnoreRule>& ignores) {
  Explanation e{text, TimeSpec::compile(text), ReadTimeText(text).complete(), {}, {}, {}, {}};
  const TimeRuns found = FindTimeRuns(e.spec, seeing.firstWeekday, seeing.zone, from, count,
                                      ChangesWithin(seeing.zone, from, kClockChangeDays));
  e.runs = found.next;
  TrimRuns(e.runs, until);
  e.note = FewerRunsNote(e.runs.size(), count, until.has_value());
  e.warnings = TimeWarnings(text, found, SettingFor("this time specification", seeing, weekStart));
  MarkIgnored(e.warnings, ignores, nullptr);
  // A text with fewer than five fields is described as never running, rather than being described
  // from its compiled spec.
  e.words = e.hasFields ? DescribeSpec(e.spec, seeing.firstWeekday)
                        : "never: it has fewer than five fields";
  return e;
}

}  // namespace

// Several specifications: each explained in turn ("-" reads one a line from standard input).
int ExplainCommand(const Options& options, CommandOutput& output) {
  // The count defaults to 5. --from is resolved before --until, and either failure ends the
  // command with its complaint already written.
  Seeing seeing = LookAround();
  Listing listing{seeing, std::nullopt, options.count.value_or(5), options.until.has_value(),
                  false,  Now()};
  const std::optional<std::int64_t> from = StartFrom(options, seeing.zone, listing.now, output);
  std::optional<std::int64_t> until;
  if (!from || !UntilOf(options, seeing.zone, listing.now, output, until)) return kExitError;
  listing.from = RunAt(seeing.zone, *from);
  std::vector<Explanation> explanations;
  bool warned = false;
  const std::vector<std::string> specs = SpecsOf(options.specs);
  // Reached when no specification remains after "-" has been expanded and blank and '#' lines
  // dropped.
  if (specs.empty())
    return Complain(options, output, "bad-argument",
                    "-: standard input holds no time specification");
  for (const std::string& text : specs) {
    explanations.push_back(
        Explain(text, seeing, *from, until, listing.count, options.weekStart, options.ignores));
    // Every specification is still explained and printed, but once any of them warns, the exit
    // status is kExitWarnings.
    warned = warned || CountWarnings(explanations.back().warnings) > 0;
  }
  output.out += options.json ? ExplanationsJson(explanations, listing)
                             : ExplanationsText(explanations, listing);
  return warned ? kExitWarnings : kExitClean;
}

}  // namespace velmora::inspect
