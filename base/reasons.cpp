// SPDX-License-Identifier: MIT
#include "base/reasons.h"

#include <cstdio>

namespace velmora {

namespace {

// In the order of the enumerations.
constexpr ReasonText kScheduleFaults[] = {
    {"{}", "not-found", "write the schedule"},
    {"{}", "not-readable", "make it readable by this user"},
    {"not a regular file", "not-a-regular-file", "put a regular file there"},
    {"larger than the {} MiB a schedule may have", "too-large", "make it smaller"},
    {"not a property list: {}", "not-a-property-list",
     "write it as an XML or binary property list"},
    {"the root of the property list is not a dictionary", "root-not-a-dictionary",
     "make its root a dictionary that holds \"Jobs\""},
    {"not obeyed: {}", "not-obeyed",
     "let no one but this user write the file or the folders above it"},
    {"it would take more than {} MiB of memory once read", "too-large", "make it smaller"},
    {"not enough memory to {}", "not-readable", ""},
    {"empty", "empty", "write the schedule into it"},
};

// Rows follow the LaunchRefusal order. NotStarted's sentence is only "{}", so its line is just the
// system's words. Several refusals share the code "wrong-type" and differ only in their sentence.
constexpr ReasonText kLaunchRefusals[] = {
    {"the edition has no application name", "no-launch-path", ""},
    {"the bundle path has three components or fewer", "no-launch-path",
     "install the scheduler inside the application's bundle"},
    {"\"command\" is missing or not a list of strings", "wrong-type",
     "make \"command\" a list of strings"},
    {"\"command\" is not a list of strings", "wrong-type", "make \"command\" a list of strings"},
    {"an argument holds a NUL character", "wrong-type", "remove the NUL character"},
    {"\"oci\" is not a dictionary of strings", "wrong-type",
     "make \"oci\" a dictionary of strings with plain names"},
    {"an environment variable name is empty or holds \"=\"", "wrong-type",
     "make \"oci\" a dictionary of strings with plain names"},
    {"an environment variable holds a NUL character", "wrong-type", "remove the NUL character"},
    {"{}", "not-started", ""},
};

// These asserts tie each table's length to its last enumerator, so an enumerator added without a
// row fails to compile. They do not check that rows are in enumerator order.
static_assert(std::size(kScheduleFaults) == static_cast<std::size_t>(ScheduleFault::Empty) + 1);
static_assert(std::size(kLaunchRefusals) ==
              static_cast<std::size_t>(LaunchRefusal::NotStarted) + 1);

std::string Fill(std::string_view sentence, std::string_view detail) {
  const std::size_t at = sentence.find("{}");
  if (at == std::string_view::npos) return std::string(sentence);
  std::string text(sentence.substr(0, at));
  text += detail;
  text += sentence.substr(at + 2);
  return text;
}

}  // namespace

// Indexes the table by the enumerator's value, so it expects one of the named enumerators.
const ReasonText& TextOf(ScheduleFault fault) {
  return kScheduleFaults[static_cast<std::size_t>(fault)];
}

const ReasonText& TextOf(LaunchRefusal refusal) {
  return kLaunchRefusals[static_cast<std::size_t>(refusal)];
}

// The default empty detail leaves "{}" sentences such as "not enough memory to {}" ending at the
// gap.
std::string Sentence(ScheduleFault fault, std::string_view detail) {
  return Fill(TextOf(fault).sentence, detail);
}

std::string Sentence(LaunchRefusal refusal, std::string_view detail) {
  return Fill(TextOf(refusal).sentence, detail);
}

std::string Describe(const Distrust& distrust) {
  char mode[16];
  // Keeps only the permission and special bits as four octal digits. For example, st_mode 0100666
  // prints "0666", which fits easily in 16 bytes.
  std::snprintf(mode, sizeof mode, "%04o", distrust.mode & 07777);
  switch (distrust.kind) {
    case DistrustKind::ForeignOwner:
      return "owned by user " + std::to_string(distrust.owner) + ", not by this user (" +
             std::to_string(distrust.user) + ") or root";
    case DistrustKind::AccessList:
      return "given an access list that may let others write it";
    case DistrustKind::WritableByAll:
      return std::string("writable by every user (mode ") + mode + ")";
    case DistrustKind::WritableByGroup:
      return "writable by group " + std::to_string(distrust.group) + " (mode " + mode +
             "), which is not a group of this user alone";
    case DistrustKind::GroupUnknown:
      return "writable by group " + std::to_string(distrust.group) + " (mode " + mode +
             "), whose accounts could not be looked up";
    case DistrustKind::GroupPending:
      return "writable by group " + std::to_string(distrust.group) + " (mode " + mode +
             "), whose accounts are still being looked up";
    case DistrustKind::GroupTimedOut:
      return "writable by group " + std::to_string(distrust.group) + " (mode " + mode +
             "), whose accounts took too long to look up";
  }
  // Reached only for a kind outside the enumeration, giving an empty description.
  return {};
}

std::string Describe(const ScheduleError& error) {
  std::string sentence = Sentence(error.fault, error.detail);
  // With path "/s.plist", Empty gives "/s.plist: empty". With no path it gives just "empty".
  return error.path.empty() ? sentence : error.path + ": " + sentence;
}

// The subject is always prefixed, so an empty subject leaves a leading ": ".
std::string Describe(const LaunchError& error) {
  return error.subject + ": " + Sentence(error.refusal, error.detail);
}

}  // namespace velmora
