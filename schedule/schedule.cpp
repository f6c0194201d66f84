// SPDX-License-Identifier: MIT
#include "schedule/schedule.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <unordered_map>

namespace velmora {

namespace {

bool HoldsNul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

const Command& MissingCommand() {
  static const Command missing{{}, LaunchRefusal::CommandMissing};
  return missing;
}

// What the compiled schedule may take. Every value it holds is counted at its real size, once.
struct Budget {
  std::size_t left;
  bool exceeded = false;
  bool take(std::size_t bytes) {
    if (exceeded || bytes > left) {
      exceeded = true;
      return false;
    }
    left -= bytes;
    return true;
  }
};

// Each distinct argument text once: by stored value first (a binary file's shared string),
// then by text (equal strings stored apart, as XML stores them).
struct StringPool {
  std::vector<std::string>& strings;
  std::vector<std::uint32_t> byId;
  std::unordered_map<std::string_view, std::uint32_t> byText;
  std::optional<std::uint32_t> add(plist::Value value, std::string_view text, Budget& budget) {
    std::uint32_t& slot = byId[value.id()];
    if (slot != Job::kNone) return slot;
    const auto found = byText.find(text);
    if (found != byText.end()) return slot = found->second;
    if (!budget.take(sizeof(std::string) + text.size() + 2 * sizeof(void*) + 16)) return {};
    slot = static_cast<std::uint32_t>(strings.size());
    strings.emplace_back(text);
    // The view into the document lives as long as the pool.
    byText.emplace(text, slot);
    return slot;
  }
};

Command ReadCommand(plist::Value command, StringPool& pool, Budget& budget) {
  Command out;
  if (!command.is(plist::Kind::Array)) return MissingCommand();
  if (!budget.take(sizeof(Command) + command.size() * sizeof(std::uint32_t))) return out;
  out.argumentIds.reserve(command.size());
  for (std::size_t i = 0; i < command.size(); ++i) {
    const plist::Value element = command.element(i);
    const std::optional<std::string_view> arg = element.string();
    if (!arg) {
      out.refusal = LaunchRefusal::CommandNotStrings;
    } else if (HoldsNul(*arg)) {
      out.refusal = LaunchRefusal::ArgumentHoldsNul;
    } else {
      const std::optional<std::uint32_t> id = pool.add(element, *arg, budget);
      if (!id) return out;
      out.argumentIds.push_back(*id);
      continue;
    }
    out.argumentIds.clear();
    return out;
  }
  return out;
}

void ReadEnvironment(plist::Value oci, Schedule& schedule, Budget& budget) {
  if (oci.isNone()) return;  // jobs inherit the scheduler's own environment
  if (!oci.is(plist::Kind::Dictionary)) {
    schedule.environmentRefusal = LaunchRefusal::EnvironmentNotStrings;
    return;
  }
  platform::EnvironmentList list;
  list.reserve(oci.size());
  for (std::size_t i = 0; i < oci.size(); ++i) {
    const std::string_view name = oci.keyAt(i);
    const std::optional<std::string_view> value = oci.valueAt(i).string();
    if (!budget.take(2 * sizeof(std::string) + name.size() + (value ? value->size() : 0))) return;
    if (!value) {
      schedule.environmentRefusal = LaunchRefusal::EnvironmentNotStrings;
    } else if (name.empty() || name.find('=') != std::string_view::npos) {
      schedule.environmentRefusal = LaunchRefusal::EnvironmentBadName;
    } else if (HoldsNul(name) || HoldsNul(*value)) {
      schedule.environmentRefusal = LaunchRefusal::EnvironmentHoldsNul;
    } else {
      list.emplace_back(name, *value);
      continue;
    }
    return;
  }
  schedule.environment = std::move(list);
}

// Index of the compiled form of a stored value, compiling it the first time it is met. Stored
// values are numbered from 0 to the document's value count, so a table by number needs neither
// hashing nor an allocation per value.
template <class T, class Make>
std::uint32_t Intern(std::vector<std::uint32_t>& byId, std::vector<T>& out, plist::Value value,
                     Make make) {
  std::uint32_t& slot = byId[value.id()];
  if (slot == Job::kNone) {
    slot = static_cast<std::uint32_t>(out.size());
    out.push_back(make(value));
  }
  return slot;
}

}  // namespace

std::vector<std::uint32_t> Schedule::dueJobs(const platform::LocalTime& now) const {
  std::vector<std::uint32_t> due;
  std::size_t lists = 0;
  for (std::size_t t = 0; t < times.size(); ++t) {
    if (!times[t].spec.isDue(now)) continue;
    due.insert(due.end(), jobsByTime[t].begin(), jobsByTime[t].end());
    ++lists;
  }
  // Jobs of several due times go back to the order of the file.
  if (lists > 1) std::sort(due.begin(), due.end());
  return due;
}

const Command& Schedule::commandOf(const Job& job) const {
  return job.command == Job::kNone ? MissingCommand() : commands[job.command];
}

std::vector<std::string> Schedule::argumentsOf(const Command& command) const {
  std::vector<std::string> arguments;
  arguments.reserve(command.argumentIds.size());
  for (const std::uint32_t id : command.argumentIds) arguments.push_back(strings[id]);
  return arguments;
}

std::size_t Footprint(const Schedule& s) {
  std::size_t bytes =
      sizeof s + s.jobs.capacity() * sizeof(Job) + s.times.capacity() * sizeof(TimeEntry) +
      s.jobsByTime.capacity() * sizeof(s.jobsByTime[0]) + s.commands.capacity() * sizeof(Command) +
      s.strings.capacity() * sizeof(std::string);
  for (const Job& job : s.jobs) bytes += job.key.capacity();
  for (const TimeEntry& time : s.times) bytes += time.text.capacity();
  for (const auto& list : s.jobsByTime) bytes += list.capacity() * sizeof(std::uint32_t);
  for (const Command& command : s.commands)
    bytes += command.argumentIds.capacity() * sizeof(std::uint32_t);
  for (const std::string& text : s.strings) bytes += text.capacity();
  if (s.environment) {
    for (const auto& [name, value] : *s.environment)
      bytes += 2 * sizeof(std::string) + name.capacity() + value.capacity();
  }
  for (const std::string& key : s.duplicateKeys) bytes += sizeof key + key.capacity();
  return bytes;
}

Result<Schedule, ScheduleError> CompileSchedule(const plist::Document& document,
                                                std::size_t budgetBytes) {
  Schedule schedule;
  Budget budget{budgetBytes};
  const plist::Value root = document.root();
  const plist::Value jobs = root.get("Jobs");
  schedule.jobsIsDictionary = jobs.is(plist::Kind::Dictionary);
  schedule.entryCount = jobs.entryCount();
  for (const std::string_view key : jobs.repeatedKeys()) {
    if (!budget.take(sizeof(std::string) + key.size())) break;
    schedule.duplicateKeys.emplace_back(key);
  }
  ReadEnvironment(root.get("oci"), schedule, budget);
  std::vector<std::uint32_t> timeIds(document.valueCount(), Job::kNone);
  std::vector<std::uint32_t> commandIds(document.valueCount(), Job::kNone);
  StringPool pool{
      schedule.strings, std::vector<std::uint32_t>(document.valueCount(), Job::kNone), {}};
  // Equal "time" texts stored apart (as XML stores them) share one compiled time too; each
  // stored value is hashed once, so a crafted file costs no more than its size.
  std::unordered_map<std::string_view, std::uint32_t> timeTexts;
  if (budget.take(jobs.size() * (sizeof(Job) + sizeof(std::uint32_t))))
    schedule.jobs.reserve(jobs.size());
  for (std::size_t i = 0; i < jobs.size() && !budget.exceeded; ++i) {
    Job job;
    job.key = jobs.keyAt(i);
    if (!budget.take(job.key.size())) break;
    const plist::Value entry = jobs.valueAt(i);
    // An entry that is not a dictionary has neither key: never due.
    const plist::Value time = entry.get("time");
    if (time.string()) {
      std::uint32_t& slot = timeIds[time.id()];
      if (slot == Job::kNone) {
        const std::string_view text = *time.string();
        auto [it, fresh] =
            timeTexts.try_emplace(text, static_cast<std::uint32_t>(schedule.times.size()));
        if (fresh) {
          if (!budget.take(sizeof(TimeEntry) + sizeof(std::vector<std::uint32_t>) + text.size()))
            break;
          schedule.times.push_back({std::string(text), TimeSpec::compile(text)});
          schedule.jobsByTime.emplace_back();
        }
        slot = it->second;
      }
      job.time = slot;
      schedule.jobsByTime[job.time].push_back(static_cast<std::uint32_t>(schedule.jobs.size()));
    }
    const plist::Value command = entry.get("command");
    if (!command.isNone()) {
      job.command = Intern(commandIds, schedule.commands, command,
                           [&](plist::Value v) { return ReadCommand(v, pool, budget); });
    }
    schedule.jobs.push_back(std::move(job));
  }
  if (budget.exceeded) {
    return ScheduleError{
        ScheduleFault::SharedValuesTooLarge, {}, std::to_string(budgetBytes >> 20)};
  }
  return schedule;
}

std::string ScheduleFilePath(const std::string& editionFolder) {
  if (editionFolder.empty()) return {};
  return editionFolder + "/" + kScheduleFileName;
}

namespace {

ScheduleFault FaultOf(platform::ReadFault fault) {
  switch (fault) {
    case platform::ReadFault::Missing:
      return ScheduleFault::Missing;
    case platform::ReadFault::NotRegularFile:
      return ScheduleFault::NotRegularFile;
    case platform::ReadFault::TooLarge:
      return ScheduleFault::TooLarge;
    case platform::ReadFault::Unreadable:
      break;
  }
  return ScheduleFault::Unreadable;
}

ScheduleError FaultOf(const plist::ReadError& error, const std::string& path) {
  switch (error.fault) {
    case plist::Fault::TooLarge:
      return {ScheduleFault::TooLarge, path, std::to_string(plist::kMaxBytes >> 20)};
    case plist::Fault::OutOfMemory:
      return {ScheduleFault::OutOfMemory, path, "read it"};
    case plist::Fault::Malformed:
    case plist::Fault::TooDeep:
      break;
  }
  return {ScheduleFault::NotPropertyList, path, plist::Describe(error)};
}

}  // namespace

ScheduleResult ReadSchedule(platform::FileTree& files, const std::string& path,
                            const std::optional<ScheduleTrust>& trust) {
  ReadFacts facts;
  return ReadSchedule(files, path, trust, facts);
}

ScheduleResult ReadSchedule(platform::FileTree& files, const std::string& path,
                            const std::optional<ScheduleTrust>& trust, ReadFacts& facts) {
  // The folder lookup has said why already.
  if (path.empty()) return ScheduleError{ScheduleFault::Missing, {}, "no edition folder"};
  std::optional<Distrust> fileDistrust;
  Result<platform::FileContent, platform::ReadError> content =
      files.readFileIf(path, plist::kMaxBytes, [&](const platform::FileInfo& info) {
        if (!trust) return true;
        if (Result<void, Distrust> trusted = JudgeEntry(files, info, *trust, false); !trusted)
          fileDistrust = trusted.error();
        return !fileDistrust;
      });
  if (!content) {
    const ScheduleFault fault = FaultOf(content.error().fault);
    return ScheduleError{fault, path,
                         fault == ScheduleFault::TooLarge ? std::to_string(plist::kMaxBytes >> 20)
                                                          : content.error().error.description};
  }
  facts.file = content->info;
  facts.transientBytes = content->bytes.capacity();
  if (trust) {
    // The file is judged by the descriptor it is read through, before its content is read, so
    // a swap after the check cannot slip in.
    if (fileDistrust) {
      return ScheduleError{ScheduleFault::NotObeyed, path, "the file is " + Describe(*fileDistrust),
                           fileDistrust->kind};
    }
    if (std::optional<FolderRefusal> refused = CheckFolders(files, path, *trust)) {
      // Mending the folder changes the folder, not the file: the cache watches it too.
      facts.refusedFolder = std::move(refused->folder);
      facts.folderInfo = refused->info;
      return std::move(refused->error);
    }
  }

  facts.contentHash = ContentHash(content->bytes);
  // A file truncated to be written again reads as nothing for a moment.
  if (content->bytes.empty()) return ScheduleError{ScheduleFault::Empty, path, {}};
  Result<plist::Document, plist::ReadError> document = plist::read(content->bytes);
  if (!document) return FaultOf(document.error(), path);
  facts.transientBytes += document->footprint();
  if (!document->root().is(plist::Kind::Dictionary))
    return ScheduleError{ScheduleFault::RootNotDictionary, path, {}};
  try {
    Result<Schedule, ScheduleError> schedule = CompileSchedule(*document);
    if (!schedule) {
      ScheduleError error = schedule.error();
      error.path = path;
      return error;
    }
    return LoadedSchedule{std::move(*schedule), content->info};
  } catch (const std::bad_alloc&) {
    // Bounded, but a machine short of memory gets a pass without jobs, said once, rather than
    // a scheduler that is gone.
    facts.file.reset();  // worth trying again
    return ScheduleError{ScheduleFault::OutOfMemory, path, "compile it"};
  }
}

}  // namespace velmora
