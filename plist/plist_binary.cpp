// SPDX-License-Identifier: MIT
// The binary encoding ("bplist00"): header, objects, offset table, 32-byte trailer.
//
// Every offset, count and size read from the file is checked against the file's bounds
// before use, by subtraction and division only, so no arithmetic can overflow. Objects are
// visited depth-first with an explicit stack. Each object index is read once: a reference to
// an object already read reuses its node (sharing), a reference to an object still open on
// the stack is a cycle. The bytes of the objects read may add up to no more than the object
// area, which objects that overlap on purpose would need; that keeps time and memory linear.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plist/plist_tree.h"

namespace velmora::plist::detail {
namespace {

constexpr std::uint32_t kUnread = UINT32_MAX;
constexpr std::uint32_t kOpen = UINT32_MAX - 1;
constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kTrailerSize = 32;
constexpr const char* kTooDeep = "arrays and dictionaries nested more than 512 deep";
static_assert(kMaxDepth == 512);

class BinaryReader {
 public:
  BinaryReader(std::string_view in, Tree& tree) : in_(in), tree_(tree) {}

  // Where reading stopped, for the reason given when the file is refused.
  ReadError failure() const {
    ReadError error;
    error.binary = true;
    if (where_ == kInTrailer) {
      error.complaint = "bad trailer";
      error.offset = in_.size() < kTrailerSize ? 0 : in_.size() - kTrailerSize;
    } else if (tooDeep_) {
      error.fault = Fault::TooDeep;
      error.complaint = kTooDeep;
      error.offset = where_;
    } else {
      error.complaint = "bad object or reference";
      error.offset = where_;
    }
    return error;
  }

  bool read(std::uint32_t& root) {
    if (in_.size() < kHeaderSize + kTrailerSize + 2) return false;
    const std::size_t trailer = in_.size() - kTrailerSize;
    offsetSize_ = byte(trailer + 6);
    refSize_ = byte(trailer + 7);
    const std::uint64_t count = be(trailer + 8, 8);
    const std::uint64_t top = be(trailer + 16, 8);
    const std::uint64_t table = be(trailer + 24, 8);
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return false;
    if (table < kHeaderSize + 1 || table > trailer) return false;
    // Each object takes at least one byte of the object area and one table entry.
    if (count < 1 || count > (trailer - table) / offsetSize_ || count > table - kHeaderSize) {
      return false;
    }
    if (top >= count) return false;
    where_ = kHeaderSize;
    table_ = static_cast<std::size_t>(table);
    budget_ = table_ - kHeaderSize;
    state_.assign(static_cast<std::size_t>(count), kUnread);
    // At most one node per object, and the count is bounded by the file's size: room for all
    // of them spares large files the copying of growth. Only what is used is ever touched.
    tree_.nodes.reserve(static_cast<std::size_t>(count));

    std::uint32_t node = 0;
    switch (enter(top, node)) {
      case Step::Fail:
        return false;
      case Step::Done:
        root = node;
        return true;
      case Step::Opened:
        break;
    }
    while (!stack_.empty()) {
      Frame& f = stack_.back();
      if (f.next < f.refs) {
        const std::uint64_t ref = be(f.refStart + std::size_t{f.next} * refSize_, refSize_);
        const bool isKey = f.dictionary && f.next < f.refs / 2;
        ++f.next;
        const Step step = enter(ref, node);
        if (step == Step::Fail) return false;
        if (step == Step::Done && !deliver(node, isKey)) return false;
        continue;
      }
      const std::uint16_t height = static_cast<std::uint16_t>(f.height + 1);
      const std::span<const std::uint32_t> children(pending_.data() + f.pendingStart, f.refs);
      if (f.dictionary) {
        const std::size_t n = f.refs / 2;
        entries_.clear();
        for (std::size_t i = 0; i < n; ++i) {
          const Node& k = tree_.nodes[children[i]];
          entries_.push_back({static_cast<std::uint32_t>(k.payload), k.size, children[n + i]});
        }
        node = tree_.addDictionary(entries_, height);
      } else {
        node = tree_.addArray(children, height);
      }
      state_[f.object] = node;
      pending_.resize(f.pendingStart);
      stack_.pop_back();
      if (stack_.empty()) {
        root = node;
        return true;
      }
      if (!deliver(node,
                   stack_.back().dictionary && stack_.back().next <= stack_.back().refs / 2)) {
        return false;
      }
    }
    return false;  // not reached: the root frame returns above
  }

 private:
  enum class Step { Fail, Done, Opened };
  static constexpr std::size_t kInTrailer = SIZE_MAX;
  std::size_t where_ = kInTrailer;  // offset of the object or table entry being read
  bool tooDeep_ = false;            // reading stopped at kMaxDepth

  struct Frame {
    std::uint32_t object;
    bool dictionary;
    std::uint32_t refs;  // references to visit: elements, or keys then values
    std::uint32_t next = 0;
    std::uint32_t pendingStart;
    std::uint16_t height = 0;  // tallest child so far
    std::size_t refStart;
  };

  unsigned byte(std::size_t at) const { return static_cast<unsigned char>(in_[at]); }
  // Big-endian unsigned of n <= 8 bytes; the caller has checked the bounds.
  std::uint64_t be(std::size_t at, unsigned n) const {
    // References and offsets are one or two bytes wide in all but huge files: those widths
    // without the loop.
    if (n == 1) return byte(at);
    if (n == 2) return (byte(at) << 8) | byte(at + 1);
    std::uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v = (v << 8) | byte(at + i);
    return v;
  }

  // Hands a finished child to the open container on top of the stack.
  bool deliver(std::uint32_t node, bool isKey) {
    const Node& n = tree_.nodes[node];
    if (isKey && n.kind != Kind::String) return false;
    Frame& f = stack_.back();
    f.height = std::max(f.height, n.height);
    pending_.push_back(node);
    return true;
  }

  // Reads object ref: Done with its node, Opened when it is a container now on the stack.
  Step enter(std::uint64_t ref, std::uint32_t& node) {
    if (ref >= state_.size()) return Step::Fail;
    const std::uint32_t state = state_[static_cast<std::size_t>(ref)];
    if (state == kOpen) return Step::Fail;  // the object contains itself
    if (state != kUnread) {
      if (stack_.size() + tree_.nodes[state].height > kMaxDepth) {
        tooDeep_ = true;
        return Step::Fail;
      }
      node = state;
      return Step::Done;
    }
    const std::size_t entry = table_ + static_cast<std::size_t>(ref) * offsetSize_;
    const std::uint64_t offset = be(entry, offsetSize_);
    where_ = entry;
    if (offset < kHeaderSize || offset >= table_) return Step::Fail;
    where_ = static_cast<std::size_t>(offset);
    const Step step =
        object(static_cast<std::size_t>(offset), static_cast<std::uint32_t>(ref), node);
    if (step == Step::Done) state_[static_cast<std::size_t>(ref)] = node;
    return step;
  }

  // Takes size bytes of the object area, which must lie before the offset table.
  bool take(std::size_t at, std::size_t size) {
    if (size > table_ - at || size > budget_) return false;
    budget_ -= size;
    return true;
  }

  // The element count after a marker whose low nibble is lo: the nibble itself, or for
  // 0xF an integer object that follows. Sets start to the first byte after it.
  bool count(std::size_t at, unsigned lo, std::uint64_t& n, std::size_t& start) const {
    if (lo != 0xF) {
      n = lo;
      start = at + 1;
      return true;
    }
    if (table_ - at < 2) return false;
    const unsigned marker = byte(at + 1);
    if ((marker >> 4) != 0x1 || (marker & 0xF) > 3) return false;
    const unsigned width = 1u << (marker & 0xF);
    if (table_ - (at + 2) < width) return false;
    n = be(at + 2, width);
    start = at + 2 + width;
    return true;
  }

  Step object(std::size_t at, std::uint32_t ref, std::uint32_t& node) {
    const unsigned marker = byte(at);
    const unsigned hi = marker >> 4;
    const unsigned lo = marker & 0xF;
    switch (hi) {
      case 0x0:
        if (marker != 0x08 && marker != 0x09) return Step::Fail;  // null and fill are no values
        if (!take(at, 1)) return Step::Fail;
        node = tree_.addScalar(Kind::Boolean, marker == 0x09);
        return Step::Done;
      case 0x1:
        return integer(at, lo, node) ? Step::Done : Step::Fail;
      case 0x2: {
        if (lo != 2 && lo != 3) return Step::Fail;
        const std::size_t width = std::size_t{1} << lo;
        if (!take(at, 1 + width)) return Step::Fail;
        const double v =
            lo == 2 ? double{std::bit_cast<float>(static_cast<std::uint32_t>(be(at + 1, 4)))}
                    : std::bit_cast<double>(be(at + 1, 8));
        node = tree_.addScalar(Kind::Real, std::bit_cast<std::uint64_t>(v));
        return Step::Done;
      }
      case 0x3:
        if (marker != 0x33 || !take(at, 9)) return Step::Fail;
        node = tree_.addScalar(Kind::Date, be(at + 1, 8));
        return Step::Done;
      case 0x4:
      case 0x5:
      case 0x6:
        return text(at, hi, lo, node) ? Step::Done : Step::Fail;
      case 0x8:
        // lo + 1 big-endian bytes; more than 8 cannot be held and no writer makes them.
        if (lo > 7 || !take(at, lo + 2)) return Step::Fail;
        node = tree_.addScalar(Kind::Uid, be(at + 1, lo + 1));
        return Step::Done;
      case 0xA:
      case 0xD:
        return container(at, hi == 0xD, lo, ref) ? Step::Opened : Step::Fail;
      default:
        return Step::Fail;  // sets, ordered sets and unassigned markers
    }
  }

  bool integer(std::size_t at, unsigned lo, std::uint32_t& node) {
    if (lo > 4) return false;
    const std::size_t width = std::size_t{1} << lo;
    if (!take(at, 1 + width)) return false;
    if (lo < 4) {
      // 1, 2 and 4 bytes are unsigned, 8 bytes are two's complement: both fit the bits as read.
      node = tree_.addScalar(Kind::Integer, be(at + 1, static_cast<unsigned>(width)));
      return true;
    }
    // 16 bytes: a signed 128-bit value, written for unsigned ones above INT64_MAX.
    const std::uint64_t high = be(at + 1, 8);
    const std::uint64_t low = be(at + 9, 8);
    const bool negative = low >> 63;
    if (high == 0) {
      node = tree_.addScalar(Kind::Integer, low, negative ? kBigUnsigned : 0);
    } else if (high == UINT64_MAX && negative) {
      node = tree_.addScalar(Kind::Integer, low);
    } else {
      return false;
    }
    return true;
  }

  bool text(std::size_t at, unsigned hi, unsigned lo, std::uint32_t& node) {
    std::uint64_t n = 0;
    std::size_t start = 0;
    if (!count(at, lo, n, start)) return false;
    const std::size_t unit = hi == 0x6 ? 2 : 1;
    if (n > (table_ - start) / unit) return false;
    const std::size_t length = static_cast<std::size_t>(n) * unit;
    if (!take(at, start - at + length)) return false;
    const std::size_t offset = tree_.bytes.size();
    const std::string_view raw = in_.substr(start, length);
    if (hi == 0x4) {
      tree_.bytes.append(raw);
      node = tree_.addBytesFrom(Kind::Data, offset);
      return true;
    }
    if (hi == 0x5) {
      // Only ASCII: any other byte has no defined meaning here, and guessing could change an
      // argument silently.
      if (std::any_of(raw.begin(), raw.end(), [](char c) { return c & 0x80; })) return false;
      tree_.bytes.append(raw);
    } else if (!utf16(start, static_cast<std::size_t>(n))) {
      return false;
    }
    node = tree_.addBytesFrom(Kind::String, offset);
    return true;
  }

  // Big-endian UTF-16 to UTF-8. A surrogate without its partner is not text: the file is
  // refused rather than the string altered.
  bool utf16(std::size_t at, std::size_t units) {
    std::string& out = tree_.bytes;
    for (std::size_t i = 0; i < units; ++i) {
      std::uint32_t c = static_cast<std::uint32_t>(be(at + 2 * i, 2));
      if (c >= 0xD800 && c <= 0xDFFF) {
        if (c >= 0xDC00 || i + 1 == units) return false;
        const auto low = static_cast<std::uint32_t>(be(at + 2 * (i + 1), 2));
        if (low < 0xDC00 || low > 0xDFFF) return false;
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
      } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      }
    }
    return true;
  }

  bool container(std::size_t at, bool dictionary, unsigned lo, std::uint32_t ref) {
    if (stack_.size() >= kMaxDepth) {
      tooDeep_ = true;
      return false;
    }
    std::uint64_t n = 0;
    std::size_t start = 0;
    if (!count(at, lo, n, start)) return false;
    const std::size_t perElement = dictionary ? 2 * std::size_t{refSize_} : refSize_;
    if (n > (table_ - start) / perElement) return false;
    if (!take(at, start - at + static_cast<std::size_t>(n) * perElement)) return false;
    state_[ref] = kOpen;
    stack_.push_back({ref, dictionary, static_cast<std::uint32_t>(dictionary ? 2 * n : n), 0,
                      static_cast<std::uint32_t>(pending_.size()), 0, start});
    return true;
  }

  std::string_view in_;
  Tree& tree_;
  unsigned offsetSize_ = 0;
  unsigned refSize_ = 0;
  std::size_t table_ = 0;             // start of the offset table, end of the object area
  std::size_t budget_ = 0;            // object bytes that may still be read
  std::vector<std::uint32_t> state_;  // per object: kUnread, kOpen, or its node
  std::vector<Frame> stack_;
  std::vector<std::uint32_t> pending_;  // finished children of the open containers
  std::vector<Entry> entries_;
};

}  // namespace

Result<std::uint32_t, ReadError> ReadBinary(std::string_view input, Tree& tree) {
  BinaryReader reader(input, tree);
  std::uint32_t root = 0;
  if (!reader.read(root)) return reader.failure();
  return root;
}

}  // namespace velmora::plist::detail
