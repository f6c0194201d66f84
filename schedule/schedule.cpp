// SPDX-License-Identifier: MIT
#include "schedule/schedule.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <functional>
#include <new>
#include <span>

namespace velmora {

namespace {

bool HoldsNul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

const Command& MissingCommand() {
  static const Command missing{0, 0, LaunchRefusal::CommandMissing};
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

// Texts seen so far, each with the index it was compiled to: open addressing at a load of at
// most one half, in two flat vectors, so a text costs no allocation of its own. Each stored
// value is looked up once, so a crafted file costs no more than its size.
class TextIndex {
 public:
  explicit TextIndex(std::size_t expected) { rehash(expected); }

  // The index stored under text; else stores next under it and gives nullopt.
  std::optional<std::uint32_t> findOrAdd(std::string_view text, std::uint32_t next) {
    if (2 * (texts_.size() + 1) > slots_.size()) rehash(slots_.size());
    const std::size_t hash = std::hash<std::string_view>{}(text);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const std::uint32_t slot = slots_[i];
      if (slot == kEmpty) {
        slots_[i] = static_cast<std::uint32_t>(texts_.size());
        texts_.push_back({text, hash, next});
        return std::nullopt;
      }
      if (texts_[slot].hash == hash && texts_[slot].text == text) return texts_[slot].index;
    }
  }

 private:
  static constexpr std::uint32_t kEmpty = UINT32_MAX;
  struct Seen {
    std::string_view text;  // into the document, which outlives the index
    std::size_t hash;
    std::uint32_t index;
  };
  void rehash(std::size_t count) {
    slots_.assign(std::bit_ceil(std::max<std::size_t>(16, 2 * count)), kEmpty);
    const std::size_t mask = slots_.size() - 1;
    for (std::uint32_t n = 0; n < texts_.size(); ++n) {
      std::size_t i = texts_[n].hash & mask;
      while (slots_[i] != kEmpty) i = (i + 1) & mask;
      slots_[i] = n;
    }
  }
  std::vector<std::uint32_t> slots_;
  std::vector<Seen> texts_;
};

// Each distinct argument text once: by stored value first (a binary file's shared string),
// then, in XML, by text (XML stores equal strings apart; binary writers store them once, and
// a binary file that does not still compiles each stored value once, within its own size).
struct StringPool {
  Schedule& schedule;
  std::span<std::uint32_t> byId;
  TextIndex byText;
  bool byValueOnly;
  std::optional<std::uint32_t> add(plist::Value value, std::string_view text, Budget& budget) {
    std::uint32_t& slot = byId[value.id()];
    if (slot != Job::kNone) return slot;
    const auto next = static_cast<std::uint32_t>(schedule.strings.size());
    if (!byValueOnly) {
      if (const std::optional<std::uint32_t> seen = byText.findOrAdd(text, next))
        return slot = *seen;
    }
    if (!budget.take(sizeof(Schedule::Text) + text.size())) return {};
    schedule.strings.push_back({static_cast<std::uint32_t>(schedule.argumentText.size()),
                                static_cast<std::uint32_t>(text.size())});
    schedule.argumentText.append(text);
    return slot = next;
  }
};

// Compiles command into out, a command of the schedule (built in place: returning the small
// record by value stalled on its stores).
void ReadCommand(plist::Value command, Schedule& schedule, StringPool& pool, Budget& budget,
                 Command& out) {
  if (!command.is(plist::Kind::Array)) {
    out = MissingCommand();
    return;
  }
  std::vector<std::uint32_t>& ids = schedule.argumentIds;
  out.first = static_cast<std::uint32_t>(ids.size());
  if (!budget.take(sizeof(Command) + command.size() * sizeof(std::uint32_t))) return;
  for (std::size_t i = 0; i < command.size(); ++i) {
    const plist::Value element = command.element(i);
    // A stored string met before was checked then.
    if (const std::uint32_t known = element ? pool.byId[element.id()] : Job::kNone;
        known != Job::kNone) {
      ids.push_back(known);
      continue;
    }
    const std::optional<std::string_view> arg = element.string();
    if (!arg) {
      out.refusal = LaunchRefusal::CommandNotStrings;
    } else if (HoldsNul(*arg)) {
      out.refusal = LaunchRefusal::ArgumentHoldsNul;
    } else {
      const std::optional<std::uint32_t> id = pool.add(element, *arg, budget);
      if (!id) break;
      ids.push_back(*id);
      continue;
    }
    break;
  }
  // A refused command keeps no arguments.
  if (out.refusal || budget.exceeded) {
    ids.resize(out.first);
  } else {
    out.count = static_cast<std::uint32_t>(ids.size() - out.first);
  }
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

// A job entry's "time" and "command", by one look at its keys (an entry holds a few). An
// entry that is not a dictionary has neither.
struct EntryValues {
  plist::Value time;
  plist::Value command;
};
EntryValues ValuesOf(plist::Value entry) {
  EntryValues out;
  const std::size_t size = entry.size();
  constexpr std::size_t kFewKeys = 8;
  if (size > kFewKeys || !entry.is(plist::Kind::Dictionary))
    return {entry.get("time"), entry.get("command")};
  for (std::size_t i = 0; i < size; ++i) {
    const std::string_view key = entry.keyAt(i);
    if (key == "time") {
      out.time = entry.valueAt(i);
    } else if (key == "command") {
      out.command = entry.valueAt(i);
    }
  }
  return out;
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
  arguments.reserve(command.count);
  for (std::uint32_t i = 0; i < command.count; ++i)
    arguments.emplace_back(text(strings[argumentIds[command.first + i]]));
  return arguments;
}

std::size_t Footprint(const Schedule& s) {
  std::size_t bytes =
      sizeof s + s.jobs.capacity() * sizeof(Job) + s.times.capacity() * sizeof(TimeEntry) +
      s.jobsByTime.capacity() * sizeof(s.jobsByTime[0]) + s.commands.capacity() * sizeof(Command) +
      s.argumentIds.capacity() * sizeof(std::uint32_t) +
      s.strings.capacity() * sizeof(Schedule::Text) + s.argumentText.capacity();
  for (const Job& job : s.jobs) bytes += job.key.capacity();
  for (const TimeEntry& time : s.times) bytes += time.text.capacity();
  for (const auto& list : s.jobsByTime) bytes += list.capacity() * sizeof(std::uint32_t);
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
  // The compiled index of each stored value, by kind, in one table: a value is met once per
  // place that refers to it, and this spares hashing it again.
  const std::size_t values = document.valueCount();
  std::vector<std::uint32_t> compiled(3 * values, Job::kNone);
  const std::span<std::uint32_t> timeIds(compiled.data(), values);
  const std::span<std::uint32_t> commandIds(compiled.data() + values, values);
  StringPool pool{schedule, std::span<std::uint32_t>(compiled.data() + 2 * values, values),
                  TextIndex(document.binary() ? 0 : jobs.size()), document.binary()};
  // Equal "time" texts stored apart (as XML stores them) share one compiled time too.
  TextIndex timeTexts(16);
  if (budget.take(jobs.size() * (sizeof(Job) + sizeof(Command) + sizeof(std::uint32_t)))) {
    schedule.jobs.reserve(jobs.size());
    schedule.commands.reserve(jobs.size());
  }
  for (std::size_t i = 0; i < jobs.size() && !budget.exceeded; ++i) {
    // Built in place; a schedule over its budget is not kept, however far it got.
    const auto jobIndex = static_cast<std::uint32_t>(schedule.jobs.size());
    Job& job = schedule.jobs.emplace_back();
    job.key = jobs.keyAt(i);
    if (!budget.take(job.key.size())) break;
    // An entry that is not a dictionary has neither key: never due.
    const auto [time, command] = ValuesOf(jobs.valueAt(i));
    if (const std::optional<std::string_view> text = time.string()) {
      std::uint32_t& slot = timeIds[time.id()];
      if (slot == Job::kNone) {
        const auto next = static_cast<std::uint32_t>(schedule.times.size());
        const std::optional<std::uint32_t> seen = timeTexts.findOrAdd(*text, next);
        if (!seen) {
          if (!budget.take(sizeof(TimeEntry) + sizeof(std::vector<std::uint32_t>) + text->size()))
            break;
          schedule.times.push_back({std::string(*text), TimeSpec::compile(*text)});
          schedule.jobsByTime.emplace_back();
        }
        slot = seen ? *seen : next;
      }
      job.time = slot;
      schedule.jobsByTime[job.time].push_back(jobIndex);
    }
    if (!command.isNone()) {
      // Each stored command once: its compiled index by the value's number.
      std::uint32_t& slot = commandIds[command.id()];
      if (slot == Job::kNone) {
        slot = static_cast<std::uint32_t>(schedule.commands.size());
        ReadCommand(command, schedule, pool, budget, schedule.commands.emplace_back());
      }
      job.command = slot;
    }
  }
  if (budget.exceeded) {
    return ScheduleError{
        ScheduleFault::SharedValuesTooLarge, {}, std::to_string(budgetBytes >> 20)};
  }
  // Kept all day: without the slack its growth left.
  schedule.argumentText.shrink_to_fit();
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
    if (std::optional<FolderRefusal> refused =
            CheckFolders(files, path, *trust, content->realPath)) {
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
