// Writes the edition of this build, as the edition table gives it, in a form that both a
// shell (`. edition.env`) and Python's shlex read: the scripts around the build (the demo,
// the benchmarks) take the names from here instead of keeping a copy of the table.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "edition/edition.h"
#include "tests/fakes.h"

namespace {

// Single-quoted for the shell: a quote inside becomes '\''.
std::string Quoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: edition-env OUTPUT\n");
    return 2;
  }
  const velmora::ServerType type = velmora::GetServerTypeForCurrentApp();
  // The edition folder below the user's data folder, from the code that makes it.
  velmora::testing::FakePlatform fake;
  fake.environment.support = "/data";
  const std::string folder = velmora::VelmoraApplicationSupportFolder(fake.platform, type);
  const std::string below = folder.empty() ? std::string() : folder.substr(sizeof "/data");
  std::string text = "# The edition this build serves; written by the build (edition-env).\n";
  text += "VELMORA_SERVER_TYPE=" + std::to_string(type) + "\n";
  text += "VELMORA_APP_NAME=" + Quoted(velmora::AppNameByServerType(type).value_or("")) + "\n";
  text += "VELMORA_APP_FOLDER=" + Quoted(velmora::AppFolderNameByServerType(type).value_or("")) +
          "\n";
  text += "VELMORA_BUNDLE_ID=" + Quoted(velmora::AppIDByServerType(type).value_or("")) + "\n";
  text += "VELMORA_EDITION_PATH=" + Quoted(below) + "\n";
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr || std::fputs(text.c_str(), out) < 0 || std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
