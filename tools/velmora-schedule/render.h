// The two renderers of velmora-schedule: each command's findings as text for people, or as
// one JSON document for programs. Neither decides anything.
#pragma once

#include <string>

#include "tools/velmora-schedule/last.h"

namespace velmora::inspect {

std::string LastText(const LastFindings& findings);
std::string LastJson(const LastFindings& findings);

// A complaint about the command line or a value given, as JSON: {"error": {"code", "text"}}.
std::string ErrorJson(const std::string& code, const std::string& text);

}  // namespace velmora::inspect
