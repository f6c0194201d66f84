#include "schedule/schedule_file.h"

namespace velmora {

std::string ScheduleFilePath(const std::string& editionFolder) {
  if (editionFolder.empty()) return {};
  return editionFolder + "/" + kScheduleFileName;
}

std::optional<plist::Document> ReadScheduleFile(platform::FileTree& files,
                                                const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::optional<std::string> bytes = files.readFile(path, plist::kMaxBytes);
  if (!bytes) return std::nullopt;
  std::optional<plist::Document> document = plist::parse(*bytes);
  if (!document || !document->root().is(plist::Kind::Dictionary)) return std::nullopt;
  return document;
}

}  // namespace velmora
