// SPDX-License-Identifier: MIT
// The two renderers of velmora-schedule: each command's findings as text for people, or as
// one JSON document for programs. Neither decides anything, nor looks anything up: every time
// they print comes with its offset and zone name, so the process's zone does not count here.
#pragma once

#include <string>
#include <vector>

#include "tools/velmora-schedule/findings.h"
#include "tools/velmora-schedule/last.h"

namespace velmora::inspect {

std::string ScheduleText(const ScheduleFindings& findings, const Listing& listing);
std::string ScheduleJson(const ScheduleFindings& findings, const Listing& listing);

// One explanation as a document of its own; several in turn (text) or in one array (JSON).
std::string ExplanationsText(const std::vector<Explanation>& explanations, const Listing& listing);
std::string ExplanationsJson(const std::vector<Explanation>& explanations, const Listing& listing);

std::string DueText(const DueFindings& due, const Setting& setting);
std::string DueJson(const DueFindings& due, const Setting& setting);

std::string StatusText(const StatusFindings& status);
std::string StatusJson(const StatusFindings& status);

std::string LastText(const LastFindings& findings);
std::string LastJson(const LastFindings& findings);

}  // namespace velmora::inspect
