#include "schedule/schedule.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <unordered_map>

namespace velmora {

namespace {

bool HoldsNul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

const Command& MissingCommand() {
  static const Command missing{{}, "\"command\" is missing or not a list of strings"};
  return missing;
}

// What compiling may copy out of the document. A binary file can reference one stored
// string from many places, so the copies could grow far past the file's own size.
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

Command ReadCommand(plist::Value command, Budget& budget) {
  Command out;
  if (!command.is(plist::Kind::Array)) return MissingCommand();
  if (!budget.take(command.size() * sizeof(std::string))) return out;
  out.arguments.reserve(command.size());
  for (std::size_t i = 0; i < command.size(); ++i) {
    const std::optional<std::string_view> arg = command.element(i).string();
    if (arg && !budget.take(arg->size())) return out;
    if (!arg) {
      out.refusal = "\"command\" is not a list of strings";
    } else if (HoldsNul(*arg)) {
      out.refusal = "an argument holds a NUL character";
    } else {
      out.arguments.emplace_back(*arg);
      continue;
    }
    out.arguments.clear();
    return out;
  }
  return out;
}

void ReadEnvironment(plist::Value oci, Schedule& schedule, Budget& budget) {
  if (oci.isNone()) return;  // jobs inherit the scheduler's own environment
  if (!oci.is(plist::Kind::Dictionary)) {
    schedule.environmentRefusal = "\"oci\" is not a dictionary of strings";
    return;
  }
  platform::EnvironmentList list;
  list.reserve(oci.size());
  for (std::size_t i = 0; i < oci.size(); ++i) {
    const std::string_view name = oci.keyAt(i);
    const std::optional<std::string_view> value = oci.valueAt(i).string();
    if (!budget.take(2 * sizeof(std::string) + name.size() + (value ? value->size() : 0)))
      return;
    if (!value) {
      schedule.environmentRefusal = "\"oci\" is not a dictionary of strings";
    } else if (name.empty() || name.find('=') != std::string_view::npos) {
      schedule.environmentRefusal = "an environment variable name is empty or holds \"=\"";
    } else if (HoldsNul(name) || HoldsNul(*value)) {
      schedule.environmentRefusal = "an environment variable holds a NUL character";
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

platform::Result<Schedule> CompileSchedule(const plist::Document& document,
                                           std::size_t budgetBytes) {
  Schedule schedule;
  Budget budget{budgetBytes};
  const plist::Value root = document.root();
  const plist::Value jobs = root.get("Jobs");
  schedule.jobsIsDictionary = jobs.is(plist::Kind::Dictionary);
  ReadEnvironment(root.get("oci"), schedule, budget);
  std::vector<std::uint32_t> timeIds(document.valueCount(), Job::kNone);
  std::vector<std::uint32_t> commandIds(document.valueCount(), Job::kNone);
  // Equal "time" texts stored apart (as XML stores them) share one compiled time too; each
  // stored value is hashed once, so a crafted file costs no more than its size.
  std::unordered_map<std::string_view, std::uint32_t> timeTexts;
  schedule.jobs.reserve(jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    Job job;
    job.key = jobs.keyAt(i);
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
                           [&](plist::Value v) { return ReadCommand(v, budget); });
    }
    schedule.jobs.push_back(std::move(job));
  }
  if (budget.exceeded) {
    return platform::Error{"its shared values would take more than " +
                               std::to_string(budgetBytes >> 10) + " KiB once read",
                           E2BIG};
  }
  return schedule;
}

std::string ScheduleFilePath(const std::string& editionFolder) {
  if (editionFolder.empty()) return {};
  return editionFolder + "/" + kScheduleFileName;
}

std::optional<std::string> Untrusted(const platform::FileInfo& info, const ScheduleTrust& trust,
                                     bool folder) {
  constexpr std::uint32_t kGroupWrite = 020;
  constexpr std::uint32_t kOtherWrite = 02;
  constexpr std::uint32_t kSticky = 01000;
  char mode[16];
  std::snprintf(mode, sizeof mode, "%04o", info.mode & 07777);
  if (info.owner != trust.uid && info.owner != 0) {
    return "owned by user " + std::to_string(info.owner) + ", not by this user (" +
           std::to_string(trust.uid) + ") or root";
  }
  if (info.accessList) return std::string("given an access list that may let others write it");
  if (folder && (info.mode & kSticky) != 0) return std::nullopt;
  if ((info.mode & kOtherWrite) != 0)
    return std::string("writable by every user (mode ") + mode + ")";
  if ((info.mode & kGroupWrite) != 0 && info.group != trust.gid) {
    return "writable by group " + std::to_string(info.group) + " (mode " + mode +
           "), not only by this user's own group";
  }
  return std::nullopt;
}

platform::Result<LoadedSchedule> ReadSchedule(platform::FileTree& files, const std::string& path,
                                              const std::optional<ScheduleTrust>& trust) {
  // The folder lookup has said why already.
  if (path.empty()) return platform::Error{"no edition folder", ENOENT};
  platform::Result<platform::FileContent> content = files.readFile(path, plist::kMaxBytes);
  if (!content) {
    platform::Error error = content.error();
    if (error.code == EFBIG) {
      error.description = path + ": larger than the " + std::to_string(plist::kMaxBytes >> 20) +
                          " MiB a schedule may have";
    }
    return error;
  }
  if (trust) {
    // The file is judged by the descriptor it was read through, so a swap after the check
    // cannot slip in; the folders by their paths, from the file's own up.
    if (std::optional<std::string> why = Untrusted(content->info, *trust, false))
      return platform::Error{path + ": not obeyed: the file is " + *why, EPERM};
    std::string folder = path;
    for (int level = 0; level < trust->folders; ++level) {
      const std::size_t slash = folder.rfind('/');
      if (slash == std::string::npos || slash == 0) break;
      folder.resize(slash);
      platform::Result<platform::FileInfo> info = files.status(folder);
      if (!info) return platform::Error{path + ": not obeyed: " + info.error().description, EPERM};
      info->accessList = files.hasAccessList(folder);
      if (std::optional<std::string> why = Untrusted(*info, *trust, true))
        return platform::Error{path + ": not obeyed: its folder " + folder + " is " + *why, EPERM};
    }
  }
  platform::Result<plist::Document> document = plist::read(content->bytes);
  if (!document) {
    return platform::Error{path + ": not a property list: " + document.error().description,
                           EINVAL};
  }
  if (!document->root().is(plist::Kind::Dictionary))
    return platform::Error{path + ": the root of the property list is not a dictionary", EINVAL};
  try {
    // Ordinary files compile to a few times their size; sharing cannot make it much more.
    platform::Result<Schedule> schedule =
        CompileSchedule(*document, kCompiledBytesPerFileByte * content->bytes.size() + (64 << 10));
    if (!schedule) return platform::Error{path + ": " + schedule.error().description, E2BIG};
    return LoadedSchedule{std::move(*schedule), content->info};
  } catch (const std::bad_alloc&) {
    // Bounded by the file's size, but a machine short of memory gets a pass without jobs, said
    // once, rather than a scheduler that is gone.
    return platform::Error{path + ": not enough memory to compile it", ENOMEM};
  }
}

const platform::Result<LoadedSchedule>* ScheduleCache::unchanged(platform::FileTree& files,
                                                                 const std::string& path,
                                                                 std::int64_t now) {
  if (!kept_ || kept_->path != path || !kept_->result) return nullptr;
  if (now - kept_->readAt >= kRereadAfter || now < kept_->readAt) return nullptr;
  const platform::FileInfo& was = kept_->result->file;
  // Stamps this close to the read may hide a rewrite within the same tick.
  if (was.modifiedNs > kept_->readAt * 1000000000 - kRacyMarginNs ||
      was.changedNs > kept_->readAt * 1000000000 - kRacyMarginNs)
    return nullptr;
  const platform::Result<platform::FileInfo> is = files.status(path);
  if (!is || !(*is == was)) return nullptr;
  return &kept_->result;
}

const platform::Result<LoadedSchedule>& ScheduleCache::load(
    platform::FileTree& files, const std::string& path,
    const std::optional<ScheduleTrust>& trust) {
  kept_.reset();  // the old schedule goes before the new one is built
  kept_.emplace(Kept{path, kNever, ReadSchedule(files, path, trust)});
  return kept_->result;
}

}  // namespace velmora
