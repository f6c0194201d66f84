// SPDX-License-Identifier: MIT
// velmora-schedule: tells what the scheduler will do with a schedule and why a job does not
// run. See tools/velmora-schedule/cli.cpp for the manual.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/velmora-schedule/cli.h"
#include "tools/velmora-schedule/commands.h"
#include "tools/velmora-schedule/common.h"
#include "tools/velmora-schedule/json.h"

namespace {

void WriteAll(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velmora::inspect;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const ParsedArguments parsed = ParseArguments(arguments);
  if (parsed.error) {
    if (parsed.options.json) {
      WriteAll(stdout, ErrorJson("bad-argument", *parsed.error));
    } else {
      WriteAll(stderr, ComplaintLine(*parsed.error));
    }
    return kExitError;
  }
  CommandOutput output;
  const int status = RunCommand(parsed.options, argc > 0 ? argv[0] : "", output);
  WriteAll(stdout, output.out);
  WriteAll(stderr, output.err);
  return status;
}
