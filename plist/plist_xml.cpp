// SPDX-License-Identifier: MIT
// The XML encoding, read through expat.
//
// expat does the XML (encodings, entities, CDATA, comments, DOCTYPE) without recursion; this
// file only follows the plist elements with an explicit stack of open containers. Text goes
// straight into the tree's byte buffer. Entity expansion is bounded twice: by expat's
// amplification limit and by a budget on the tree built from one input.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// Debian's expat is built with DTD support; the header declares the amplification limits
// only when told so.
#ifndef XML_DTD
#define XML_DTD
#endif
#include <expat.h>

#include "base/civil.h"
#include "plist/plist_tree.h"

namespace velmora::plist::detail {
namespace {

constexpr const char* kTooDeep = "arrays and dictionaries nested more than 512 deep";
static_assert(kMaxDepth == 512);

enum class Element : std::uint8_t {
  None,  // no text element open
  Plist,
  Dict,
  Array,
  Key,
  String,
  Integer,
  Real,
  Date,
  Data,
  True,
  False,
};

Element ElementNamed(std::string_view name) {
  switch (name.size()) {
    case 3:
      if (name == "key") return Element::Key;
      break;
    case 4:
      if (name == "dict") return Element::Dict;
      if (name == "real") return Element::Real;
      if (name == "date") return Element::Date;
      if (name == "data") return Element::Data;
      if (name == "true") return Element::True;
      break;
    case 5:
      if (name == "plist") return Element::Plist;
      if (name == "array") return Element::Array;
      if (name == "false") return Element::False;
      break;
    case 6:
      if (name == "string") return Element::String;
      break;
    case 7:
      if (name == "integer") return Element::Integer;
      break;
    default:
      break;
  }
  return Element::None;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Decimal, or hexadecimal after 0x; an optional sign. From -2^63 to 2^64-1.
bool ParseInteger(std::string_view s, std::uint64_t& bits, bool& bigUnsigned) {
  s = Trim(s);
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty() || s.front() == '-' || s.front() == '+') return false;
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  bigUnsigned = false;
  if (negative) {
    if (magnitude > std::uint64_t{1} << 63) return false;
    bits = 0 - magnitude;
  } else {
    bits = magnitude;
    bigUnsigned = magnitude > static_cast<std::uint64_t>(INT64_MAX);
  }
  return true;
}

bool ParseReal(std::string_view s, double& v) {
  s = Trim(s);
  if (s.size() > 1 && s.front() == '+' && s[1] != '-') s.remove_prefix(1);
  if (s.empty()) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Out-of-range magnitudes are read as infinity or zero, as strtod does.
  return (ec == std::errc() || ec == std::errc::result_out_of_range) && end == s.data() + s.size();
}

// YYYY[-MM[-DD[THH[:MM[:SS]]]]]Z in UTC, as seconds since 2001-01-01T00:00:00Z.
bool ParseDate(std::string_view s, double& v) {
  s = Trim(s);
  if (s.empty() || s.back() != 'Z') return false;
  s.remove_suffix(1);
  unsigned field[6] = {0, 1, 1, 0, 0, 0};
  static constexpr char kSeparator[6] = {'\0', '-', '-', 'T', ':', ':'};
  for (int i = 0; i < 6 && !s.empty(); ++i) {
    if (i > 0) {
      if (s.front() != kSeparator[i]) return false;
      s.remove_prefix(1);
    }
    const std::size_t width = i == 0 ? 4 : 2;
    if (s.size() < width) return false;
    for (std::size_t j = 0; j < width; ++j) {
      if (s[j] < '0' || s[j] > '9') return false;
    }
    std::from_chars(s.data(), s.data() + width, field[i]);
    s.remove_prefix(width);
  }
  if (!s.empty()) return false;
  const int year = static_cast<int>(field[0]);
  const int month = static_cast<int>(field[1]);
  const int day = static_cast<int>(field[2]);
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  if (field[3] > 23 || field[4] > 59 || field[5] > 59) return false;
  const std::int64_t days = DaysFromCivil(year, month, day) - DaysFromCivil(2001, 1, 1);
  v = static_cast<double>(days * 86400 + field[3] * 3600 + field[4] * 60 + field[5]);
  return true;
}

int Base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Base64 with whitespace anywhere and optional padding.
bool DecodeBase64(std::string_view s, std::string& out) {
  std::uint32_t group = 0;
  int digits = 0;
  bool padded = false;
  for (const char c : s) {
    if (IsSpace(c)) continue;
    if (c == '=') {
      padded = true;
      continue;
    }
    const int d = Base64Digit(c);
    if (d < 0 || padded) return false;
    group = (group << 6) | static_cast<std::uint32_t>(d);
    if (++digits == 4) {
      out.push_back(static_cast<char>(group >> 16));
      out.push_back(static_cast<char>(group >> 8));
      out.push_back(static_cast<char>(group));
      group = 0;
      digits = 0;
    }
  }
  if (digits == 1) return false;
  if (digits == 2) out.push_back(static_cast<char>(group >> 4));
  if (digits == 3) {
    out.push_back(static_cast<char>(group >> 10));
    out.push_back(static_cast<char>(group >> 2));
  }
  return true;
}

// A tree within 8 bytes per input byte is always allowed: entity-free XML needs under 4
// (one 16-byte node and an entry for each element of at least 7 bytes). A small document may
// expand entities up to this much beyond that.
constexpr std::size_t kSmallTree = std::size_t{64} << 10;

class XmlReader {
 public:
  XmlReader(std::string_view in, Tree& tree, std::size_t slice)
      : in_(in), tree_(tree), budget_(8 * in.size() + kSmallTree), slice_(slice) {}

  bool read(std::uint32_t& root) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser) {
      failure_.fault = Fault::OutOfMemory;
      return false;
    }
    parser_ = parser;
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, &XmlReader::onStart, &XmlReader::onEnd);
    XML_SetCharacterDataHandler(parser, &XmlReader::onText);
    // An entity whose text expat cannot see would silently change a string: refuse the file.
    XML_SetSkippedEntityHandler(parser, &XmlReader::onSkippedEntity);
    XML_SetExternalEntityRefHandler(parser, &XmlReader::onExternalEntity);
    // Past 64 KiB of expanded text, expansion may grow the input at most eightfold.
    XML_SetBillionLaughsAttackProtectionActivationThreshold(parser, kSmallTree);
    XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser, 8.0f);
    reserve();
    const bool ok = feed(parser);
    if (ok && !failed_ && !done_) where("the document ends before its value is complete");
    XML_ParserFree(parser);
    parser_ = nullptr;
    if (!ok || failed_ || !done_) return false;
    root = root_;
    return true;
  }

 private:
  struct Frame {
    Element element;           // Plist, Dict or Array
    bool hasKey = false;       // Dict: a key waits for its value. Plist: the value is there.
    std::uint16_t height = 0;  // tallest child container so far
    std::uint32_t pendingStart = 0;
    std::uint32_t keyOffset = 0;
    std::uint32_t keyLength = 0;
  };

  static XmlReader& self(void* p) { return *static_cast<XmlReader*>(p); }

  // expat is C: nothing may unwind through it, so each handler turns exceptions into failure.
  static void onStart(void* p, const XML_Char* name, const XML_Char** /*attributes*/) {
    XmlReader& r = self(p);
    if (r.failed_) return;
    try {
      if (!r.start(ElementNamed(name))) r.fail();
    } catch (...) {
      r.fail();
    }
  }
  static void onEnd(void* p, const XML_Char* /*name*/) {
    XmlReader& r = self(p);
    if (r.failed_) return;
    try {
      if (!r.end()) r.fail();
    } catch (...) {
      r.fail();
    }
  }
  static void onText(void* p, const XML_Char* s, int length) {
    XmlReader& r = self(p);
    if (r.failed_) return;
    try {
      if (!r.text(std::string_view(s, static_cast<std::size_t>(length)))) r.fail();
    } catch (...) {
      r.fail();
    }
  }
  static void onSkippedEntity(void* p, const XML_Char*, int) {
    self(p).fail("an entity that cannot be expanded");
  }
  static int onExternalEntity(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*,
                              const XML_Char*) {
    return XML_STATUS_ERROR;
  }

  void fail(const char* why = "not a property-list value here", Fault fault = Fault::Malformed) {
    if (!failed_) {
      where(why, fault);
      XML_StopParser(parser_, XML_FALSE);
    }
    failed_ = true;
  }
  // The place expat has reached, with why it is wrong there.
  void where(std::string_view why, Fault fault = Fault::Malformed) {
    failure_.fault = fault;
    failure_.line = XML_GetCurrentLineNumber(parser_);
    failure_.column = XML_GetCurrentColumnNumber(parser_) + 1;
    failure_.complaint = why;
  }

 public:
  const ReadError& failure() const { return failure_; }

 private:
  // Hands the input to expat in slices, so that expat's copy of it stays small instead of
  // being a second copy of a large file. An unfinished token at the end of a slice is held
  // back and scanned again with the next one; each slice is at least twice what was held
  // back, so rescanning stays below half the input however long a token is (a 20 MB comment
  // would otherwise take quadratic time in this expat).
  bool feed(XML_Parser parser) {
    std::size_t slice = slice_;
    for (std::size_t at = 0;;) {
      const std::size_t n = std::min(slice, in_.size() - at);
      void* buffer = XML_GetBuffer(parser, static_cast<int>(n));
      if (!buffer) {
        failure_.fault = Fault::OutOfMemory;
        return false;
      }
      if (n) std::memcpy(buffer, in_.data() + at, n);
      at += n;
      const bool last = at == in_.size();
      if (XML_ParseBuffer(parser, static_cast<int>(n), last) != XML_STATUS_OK) {
        if (!failed_) where(XML_ErrorString(XML_GetErrorCode(parser)));
        return false;
      }
      if (last || failed_) return !failed_;
      // Where expat stopped; when it cannot tell, everything so far counts as held back.
      const XML_Index parsed = XML_GetCurrentByteIndex(parser);
      const std::size_t heldBack = parsed < 0 || static_cast<std::size_t>(parsed) > at
                                       ? at
                                       : at - static_cast<std::size_t>(parsed);
      slice = std::max(slice_, 2 * heldBack);
    }
  }

  // Room for what a file of this size usually holds (a schedule in the usual layout has a
  // node per 40 bytes and a third of its bytes in strings), so that large files rarely pay
  // for copying on growth. Only the part used is ever touched; well within the budget.
  void reserve() {
    tree_.nodes.reserve(in_.size() / 32);
    tree_.entries.reserve(in_.size() / 64);
    tree_.items.reserve(in_.size() / 64);
    tree_.bytes.reserve(in_.size() / 3);
  }

  bool overBudget() const { return tree_.used() + scratch_.size() > budget_; }

  bool start(Element e) {
    if (e == Element::None || open_ != Element::None || done_) return false;
    if (stack_.empty()) {
      // The document element: <plist> around one value, or a bare value.
      if (e == Element::Plist) {
        stack_.push_back({Element::Plist});
        return true;
      }
      if (e == Element::Key) return false;
    } else {
      const Frame& f = stack_.back();
      if (e == Element::Plist) return false;
      if (e == Element::Key) {
        if (f.element != Element::Dict || f.hasKey) return false;
      } else if (f.element == Element::Dict ? !f.hasKey : f.element == Element::Plist && f.hasKey) {
        // A value needs a key before it in a dictionary, and <plist> holds only one.
        return false;
      }
    }
    if (e == Element::Dict || e == Element::Array) {
      if (++depth_ > kMaxDepth) {
        fail(kTooDeep, Fault::TooDeep);
        return false;
      }
      stack_.push_back({e, false, 0, static_cast<std::uint32_t>(pending_.size())});
      return true;
    }
    open_ = e;
    textStart_ = tree_.bytes.size();
    scratch_.clear();
    return true;
  }

  bool text(std::string_view s) {
    switch (open_) {
      case Element::Key:
      case Element::String:
        tree_.bytes.append(s);
        return !overBudget();
      case Element::Integer:
      case Element::Real:
      case Element::Date:
      case Element::Data:
        scratch_.append(s);
        return !overBudget();
      default:
        // Between elements only layout is allowed.
        for (const char c : s) {
          if (!IsSpace(c)) return false;
        }
        return true;
    }
  }

  bool end() {
    const Element e = open_;
    open_ = Element::None;
    std::uint32_t node = 0;
    switch (e) {
      case Element::None:
        return close();
      case Element::Key: {
        Frame& f = stack_.back();
        f.hasKey = true;
        f.keyOffset = static_cast<std::uint32_t>(textStart_);
        f.keyLength = static_cast<std::uint32_t>(tree_.bytes.size() - textStart_);
        return true;
      }
      case Element::String:
        node = tree_.addBytesFrom(Kind::String, textStart_);
        break;
      case Element::Integer: {
        std::uint64_t bits = 0;
        bool big = false;
        if (!ParseInteger(scratch_, bits, big)) return false;
        node = tree_.addScalar(Kind::Integer, bits, big ? kBigUnsigned : 0);
        break;
      }
      case Element::Real:
      case Element::Date: {
        double v = 0;
        if (!(e == Element::Real ? ParseReal(scratch_, v) : ParseDate(scratch_, v))) return false;
        node = tree_.addScalar(e == Element::Real ? Kind::Real : Kind::Date,
                               std::bit_cast<std::uint64_t>(v));
        break;
      }
      case Element::Data:
        if (!DecodeBase64(scratch_, tree_.bytes)) return false;
        node = tree_.addBytesFrom(Kind::Data, textStart_);
        break;
      case Element::True:
      case Element::False:
        node = tree_.addScalar(Kind::Boolean, e == Element::True);
        break;
      default:
        return false;
    }
    return !overBudget() && finish(node, 0);
  }

  // Closes the container or <plist> on top of the stack.
  bool close() {
    const Frame f = stack_.back();
    stack_.pop_back();
    if (f.element == Element::Plist) {
      done_ = f.hasKey;
      return f.hasKey;
    }
    --depth_;
    const std::uint16_t height = static_cast<std::uint16_t>(f.height + 1);
    std::uint32_t node = 0;
    if (f.element == Element::Dict) {
      if (f.hasKey) return false;  // a key without a value
      node = tree_.addDictionary(std::span<const Entry>(pending_.data() + f.pendingStart,
                                                        pending_.size() - f.pendingStart),
                                 height);
    } else {
      children_.clear();
      for (std::size_t i = f.pendingStart; i < pending_.size(); ++i) {
        children_.push_back(pending_[i].value);
      }
      node = tree_.addArray(children_, height);
    }
    pending_.resize(f.pendingStart);
    return !overBudget() && finish(node, height);
  }

  // Hands a finished value to its container, or makes it the root.
  bool finish(std::uint32_t node, std::uint16_t height) {
    if (stack_.empty()) {
      root_ = node;
      done_ = true;
      return true;
    }
    Frame& f = stack_.back();
    if (height > f.height) f.height = height;
    switch (f.element) {
      case Element::Array:
        pending_.push_back({0, 0, node});
        return true;
      case Element::Dict:
        pending_.push_back({f.keyOffset, f.keyLength, node});
        f.hasKey = false;
        return true;
      default:  // Plist
        root_ = node;
        f.hasKey = true;
        return true;
    }
  }

  std::string_view in_;
  Tree& tree_;
  const std::size_t budget_;  // most bytes the tree may take
  const std::size_t slice_;   // smallest slice given to expat
  XML_Parser parser_ = nullptr;
  bool failed_ = false;
  ReadError failure_;
  bool done_ = false;  // the root value is complete
  std::vector<Frame> stack_;
  std::size_t depth_ = 0;         // open arrays and dictionaries
  Element open_ = Element::None;  // the text element being read
  std::size_t textStart_ = 0;
  std::string scratch_;         // text of numbers, dates and data
  std::vector<Entry> pending_;  // finished children of the open containers
  std::vector<std::uint32_t> children_;
  std::uint32_t root_ = 0;
};

}  // namespace

Result<std::uint32_t, ReadError> ReadXml(std::string_view input, Tree& tree, std::size_t slice) {
  XmlReader reader(input, tree, slice);
  std::uint32_t root = 0;
  if (!reader.read(root)) return reader.failure();
  return root;
}

}  // namespace velmora::plist::detail
