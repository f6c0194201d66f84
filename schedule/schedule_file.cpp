/*
 * Builds the schedule file's path inside an edition folder and reads that file whole into a parsed
 * property list, giving nullopt for every failure and for any root that is not a dictionary.
 */
#include "schedule/schedule_file.h"

namespace velmora {

std::string ScheduleFilePath(const std::string& editionFolder) {
  if (editionFolder.empty()) return {};
  return editionFolder + "/" + kScheduleFileName;
}

std::optional<plist::Document> ReadScheduleFile(platform::FileTree& files,
                                                const std::string& path) {
  // An empty path (the folder is unknown) is not read at all.
  if (path.empty()) return std::nullopt;
  platform::Result<platform::FileContent> content = files.readFile(path, plist::kMaxBytes);
  if (!content) return std::nullopt;
  std::optional<plist::Document> document = plist::parse(content->bytes);
  if (!document || !document->root().is(plist::Kind::Dictionary)) return std::nullopt;
  return document;
}

}  // namespace velmora
