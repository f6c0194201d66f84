// SPDX-License-Identifier: MIT
// Helpers of the velmora-schedule tests: the zone and locale pinned for one scope, the tool
// run as a process, schedules written as XML, and a small JSON reader to take its output apart.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "tests/platform_test_support.h"

extern char** environ;

namespace velmora::inspect::testing {

using platform::testing::EnvGuard;
using platform::testing::TempDir;
using platform::testing::writeFile;
using velmora::testing::ReadAll;

inline const std::string kTool = std::string(VELMORA_BIN_DIR) + "/velmora-schedule";
inline const std::string kLocales = VELMORA_TEST_LOCALES;

using velmora::testing::FaketimeLibrary;
using velmora::testing::kFaketimeWorks;

// The time zone and the locale of dates for one scope, with the compiled test locales
// reachable; both as the C library reads them from then on (tzset), and back afterwards.
class ZoneAndLocale {
 public:
  // Each variable is set through env_, which puts it back when the scope ends. LC_ALL and LC_TIME
  // are unset because either one would override LANG for date formats. LOCPATH points the C
  // library at the compiled test locales. tzset() makes the C library read the new TZ now rather
  // than keeping the zone it loaded before.
  ZoneAndLocale(const std::string& tz, const std::string& lang) {
    env_.set("TZ", tz);
    env_.set("LANG", lang);
    env_.unset("LC_ALL");
    env_.unset("LC_TIME");
    env_.set("LOCPATH", kLocales);
    tzset();
  }

 private:
  // Members go in reverse order: the variables come back first, then the zone is re-read.
  struct Retzset {
    ~Retzset() { tzset(); }
  } retzset_;
  EnvGuard env_;
};

// What one run of the tool gave.
struct ToolRun {
  // Stays -1 when the pipes or the spawn fail, or when the child did not exit normally (for
  // example, it was killed by a signal).
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the tool with these arguments and exactly this environment (nothing inherited).
inline ToolRun RunTool(const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment,
                       const std::vector<std::string>& prefix = {}) {
  // Any prefix, such as a setpriv or /bin/sh wrapper, comes before the tool, so the tool becomes
  // that wrapper's argument. The char* pointers in args point into these strings, so argv must
  // live until the spawn is done.
  std::vector<std::string> argv = prefix;
  argv.push_back(kTool);
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> env = environment;
  // The child gets only the given environment. Sanitizer settings are the one exception and are
  // copied through, so an instrumented build reports the same way under the test.
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int outPipe[2];
  int errPipe[2];
  ToolRun run;
  // O_CLOEXEC keeps the read ends out of the child. The dup2 onto descriptors 1 and 2 clears that
  // flag on the copies, so the child still writes to them.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must close its own write ends. Otherwise read() would never see end of file after
  // the child exits, and the loop below would block forever.
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    ADD_FAILURE() << "cannot start " << argv[0];
    return run;
  }
  // Both pipes are drained together. If the child filled one pipe's buffer while the parent waited
  // on the other, neither process could go on.
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  // The child is reaped only after both pipes reach end of file. Its exit code is read only if it
  // exited normally, so a death by signal leaves status at -1.
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// XML text that reads back as exactly these characters: the reserved ones escaped, and the
// white space a reader would normalize written as character references.
inline std::string XmlEscaped(const std::string& text) {
  // Example: "a&b\n" becomes "a&amp;b&#10;". Other bytes, including UTF-8 sequences, are copied
  // unchanged.
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\t':
        out += "&#9;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// One job entry of an XML schedule: the key, and the raw XML of its dictionary's body.
struct XmlJob {
  std::string key;
  std::string body;
};
// The body holds a "time" string and a "command" array, with each argument escaped. An empty
// command gives an empty <array></array>.
inline std::string JobBody(const std::string& time, const std::vector<std::string>& command) {
  std::string body =
      "<key>time</key><string>" + XmlEscaped(time) + "</string><key>command</key><array>";
  for (const std::string& a : command) body += "<string>" + XmlEscaped(a) + "</string>";
  return body + "</array>";
}
// Job keys are escaped, but job.body and extra are inserted as raw XML. That lets tests write
// wrong types or extra root keys. extra is placed inside the root dictionary, after the Jobs
// dictionary.
inline std::string XmlSchedule(const std::vector<XmlJob>& jobs, const std::string& extra = "") {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
      "<key>Jobs</key>\n<dict>\n";
  for (const XmlJob& job : jobs)
    out += "<key>" + XmlEscaped(job.key) + "</key><dict>" + job.body + "</dict>\n";
  return out + "</dict>\n" + extra + "</dict>\n</plist>\n";
}

// ---------------------------------------------------------------------------------------------
// A small JSON reader: enough to take the tool's documents apart and to prove them well formed.

struct Json {
  // The variant's alternatives are in this order: null (index 0, which isNull tests), bool,
  // number, string, array and object. A default-constructed Json is null.
  std::variant<std::nullptr_t, bool, double, std::string, std::vector<Json>,
               std::map<std::string, Json>>
      value;
  bool isNull() const { return value.index() == 0; }
  // Each accessor throws std::bad_variant_access when the value holds another type. A test then
  // fails with an exception instead of reading a wrong value.
  const std::string& str() const { return std::get<std::string>(value); }
  double num() const { return std::get<double>(value); }
  bool boolean() const { return std::get<bool>(value); }
  const std::vector<Json>& array() const { return std::get<std::vector<Json>>(value); }
  const std::map<std::string, Json>& object() const {
    return std::get<std::map<std::string, Json>>(value);
  }
  // A missing key gives a shared static null. Indexing into that null again throws, because
  // object() needs a map. Calling this on a non-object throws as well.
  const Json& operator[](const std::string& key) const {
    static const Json none;
    const auto& o = object();
    auto it = o.find(key);
    return it == o.end() ? none : it->second;
  }
  // Uses at(), so an index past the end throws std::out_of_range instead of reading out of bounds.
  const Json& operator[](std::size_t i) const { return array().at(i); }
  // The strings of an array of strings.
  std::vector<std::string> strings() const {
    std::vector<std::string> out;
    for (const Json& j : array()) out.push_back(j.str());
    return out;
  }
};

class JsonReader {
 public:
  // nullopt when text is not exactly one JSON document (white space around it aside), or a
  // string in it is not valid UTF-8.
  static std::optional<Json> Read(const std::string& text) {
    // The reader keeps a reference to text, so it must not outlive it. That is why only Read can
    // construct one.
    JsonReader reader(text);
    std::optional<Json> value = reader.value();
    reader.space();
    // Any leftover non-space text makes the input fail. For example, "1 2" stops with at_ after "1
    // ", so Read returns nullopt.
    if (!value || reader.at_ != text.size()) return std::nullopt;
    return value;
  }

 private:
  explicit JsonReader(const std::string& text) : text_(text) {}
  void space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\t' || text_[at_] == '\r'))
      ++at_;
  }
  // Consumes the word only on an exact match. compare() stops at the end of the text, so a
  // truncated "tru" simply fails.
  bool literal(const char* word) {
    const std::string w(word);
    if (text_.compare(at_, w.size(), w) != 0) return false;
    at_ += w.size();
    return true;
  }
  std::optional<Json> value() {
    // Nesting deeper than 64 arrays or objects is rejected, which keeps recursion bounded. The
    // early return skips the decrement, but the whole read fails anyway.
    if (++depth_ > 64) return std::nullopt;
    space();
    std::optional<Json> out;
    if (at_ >= text_.size()) return std::nullopt;
    const char c = text_[at_];
    if (c == '{') {
      out = object();
    } else if (c == '[') {
      out = array();
    } else if (c == '"') {
      if (std::optional<std::string> s = string()) out = Json{*s};
    } else if (literal("true")) {
      out = Json{true};
    } else if (literal("false")) {
      out = Json{false};
    } else if (literal("null")) {
      out = Json{nullptr};
    } else {
      out = number();
    }
    --depth_;
    return out;
  }
  std::optional<Json> number() {
    const std::size_t start = at_;
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    // The number is scanned loosely and std::stod converts it. For example, "-1.5e3" gives -1500.
    // If no character matches, at_ does not move and the value fails.
    while (at_ < text_.size() &&
           ((text_[at_] >= '0' && text_[at_] <= '9') || text_[at_] == '.' || text_[at_] == 'e' ||
            text_[at_] == 'E' || text_[at_] == '+' || text_[at_] == '-'))
      ++at_;
    if (at_ == start) return std::nullopt;
    return Json{std::stod(text_.substr(start, at_ - start))};
  }
  static void Utf8(std::uint32_t cp, std::string& out) {
    // Writes the code point in 1 to 4 bytes. For example, 0x20AC gives 0xE2 0x82 0xAC: 0xE0|2,
    // then 0x80|(0x82&0x3F), then 0x80|0x2C.
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  std::optional<std::uint32_t> hex4() {
    // Needs four characters, and each of the four is consumed as it is checked. "00e9" gives 0xE9.
    // Any non-hex character fails the whole string.
    if (at_ + 4 > text_.size()) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    return v;
  }
  std::optional<std::string> string() {
    ++at_;  // the opening quote
    std::string out;
    while (at_ < text_.size()) {
      const unsigned char c = static_cast<unsigned char>(text_[at_++]);
      // The closing quote ends the string. The collected bytes, both raw bytes and decoded
      // escapes, must then pass ValidUtf8 as a whole.
      if (c == '"') return ValidUtf8(out) ? std::optional(out) : std::nullopt;
      if (c < 0x20) return std::nullopt;  // a raw control character is not allowed
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (at_ >= text_.size()) return std::nullopt;
      const char e = text_[at_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          std::optional<std::uint32_t> cp = hex4();
          if (!cp) return std::nullopt;
          if (*cp >= 0xD800 && *cp < 0xDC00) {
            if (!literal("\\u")) return std::nullopt;
            const std::optional<std::uint32_t> low = hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
            *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
          }
          Utf8(*cp, out);
          break;
        }
        default:
          return std::nullopt;
      }
    }
    return std::nullopt;
  }
  static bool ValidUtf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      // The top bits of the lead byte give the sequence length: 0xxxxxxx is 1, 110xxxxx is 2,
      // 1110xxxx is 3 and 11110xxx is 4. Each following byte must be 10xxxxxx. A lone 0xFF, or a
      // continuation byte in lead position, gives 0 and the check fails.
      const std::size_t n = c < 0x80         ? 1
                            : (c >> 5) == 6  ? 2
                            : (c >> 4) == 14 ? 3
                            : (c >> 3) == 30 ? 4
                                             : 0;
      if (n == 0 || i + n > s.size()) return false;
      for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
      i += n;
    }
    return true;
  }
  std::optional<Json> array() {
    ++at_;
    std::vector<Json> items;
    space();
    // An empty array ends at once. With items, each must be followed by ',' or ']'. "[1,]" fails
    // because the value() after the comma meets ']', and number() gets no characters from it.
    if (at_ < text_.size() && text_[at_] == ']') {
      ++at_;
      return Json{items};
    }
    for (;;) {
      std::optional<Json> item = value();
      if (!item) return std::nullopt;
      items.push_back(std::move(*item));
      space();
      if (at_ >= text_.size()) return std::nullopt;
      if (text_[at_] == ']') {
        ++at_;
        return Json{items};
      }
      if (text_[at_++] != ',') return std::nullopt;
    }
  }
  std::optional<Json> object() {
    ++at_;
    std::map<std::string, Json> members;
    space();
    if (at_ < text_.size() && text_[at_] == '}') {
      ++at_;
      return Json{members};
    }
    for (;;) {
      space();
      // Keys must be strings. std::map keeps them sorted, so member order is lost, and a repeated
      // key keeps its last value.
      if (at_ >= text_.size() || text_[at_] != '"') return std::nullopt;
      std::optional<std::string> key = string();
      space();
      if (!key || at_ >= text_.size() || text_[at_++] != ':') return std::nullopt;
      std::optional<Json> item = value();
      if (!item) return std::nullopt;
      members[*key] = std::move(*item);
      space();
      if (at_ >= text_.size()) return std::nullopt;
      if (text_[at_] == '}') {
        ++at_;
        return Json{members};
      }
      if (text_[at_++] != ',') return std::nullopt;
    }
  }

  const std::string& text_;
  std::size_t at_ = 0;
  int depth_ = 0;
};

}  // namespace velmora::inspect::testing
