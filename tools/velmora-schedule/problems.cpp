#include "tools/velmora-schedule/problems.h"

#include <cerrno>

namespace velmora::inspect {

ScheduleProblem ClassifyReadError(const platform::Error& error) {
  const std::string& text = error.description;
  switch (error.code) {
    case ENOENT:
      return {"not-found", text};
    case EFBIG:
    case E2BIG:
      return {"too-large", text};
    case EPERM:
      return {"not-obeyed", text};
    case EINVAL:
      if (text.find(": not a property list: ") != std::string::npos)
        return {"not-a-property-list", text};
      if (text.find("root of the property list is not a dictionary") != std::string::npos)
        return {"root-not-a-dictionary", text};
      if (text.find("data folder cannot be found") != std::string::npos)
        return {"no-data-folder", text};
      return {"not-a-regular-file", text.substr(0, text.rfind(": ")) + ": not a regular file"};
    default:
      return {"not-readable", text};
  }
}

std::string RefusalFix(const std::string& refusal) {
  if (refusal.find("NUL") != std::string::npos) return "remove the NUL character";
  if (refusal.find("\"oci\"") != std::string::npos ||
      refusal.find("environment") != std::string::npos)
    return "make \"oci\" a dictionary of strings with plain names";
  return "make \"command\" a list of strings";
}

}  // namespace velmora::inspect
