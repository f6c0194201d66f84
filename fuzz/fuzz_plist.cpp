// SPDX-License-Identifier: MIT
// Raw bytes into the property-list reader, then a walk of everything it returned, checking
// the promises of plist.h: accessors agree with kind(), every string is UTF-8, each key of a
// dictionary appears once and get() finds it, nesting stays within kMaxDepth, the tree stays
// within a small multiple of the input, and XML read in slices of a few dozen bytes gives the
// same tree as read whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "plist/plist_tree.h"
#include "plist/property_list.h"

namespace {

using velmora::plist::Kind;
using velmora::plist::Value;

void Check(bool ok) {
  if (!ok) std::abort();
}

bool IsUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (s.size() - i <= n) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    static constexpr std::uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

unsigned Touch(std::string_view s) {  // reads every byte, so ASan sees a bad view
  unsigned sum = 0;
  for (const char c : s) sum += static_cast<unsigned char>(c);
  return sum;
}

// Height of v (containers on the longest path down, itself included), each stored value
// visited once. Recursion is the point: the reader promises it stays within kMaxDepth.
std::size_t Walk(const Value& v, std::vector<int>& height, unsigned& sum) {
  Check(!v.isNone() && v.id() < height.size());
  int& h = height[v.id()];
  if (h >= 0) return static_cast<std::size_t>(h);
  const Kind kind = *v.kind();
  Check(v.string().has_value() == (kind == Kind::String));
  Check(v.data().has_value() == (kind == Kind::Data));
  Check(v.real().has_value() == (kind == Kind::Real));
  Check(v.date().has_value() == (kind == Kind::Date));
  Check(v.boolean().has_value() == (kind == Kind::Boolean));
  Check(v.uid().has_value() == (kind == Kind::Uid));
  Check((v.integer() || v.unsignedInteger()) == (kind == Kind::Integer));
  if (v.integer() && *v.integer() >= 0)
    Check(v.unsignedInteger() == static_cast<std::uint64_t>(*v.integer()));
  std::size_t tallest = 0;
  switch (kind) {
    case Kind::String:
      Check(IsUtf8(*v.string()));
      sum += Touch(*v.string());
      break;
    case Kind::Data:
      sum += Touch(*v.data());
      break;
    case Kind::Array:
      Check(v.get("").isNone() && v.keyAt(0).empty());
      for (std::size_t i = 0; i < v.size(); ++i)
        tallest = std::max(tallest, Walk(v.element(i), height, sum));
      Check(v.element(v.size()).isNone());
      break;
    case Kind::Dictionary:
      Check(v.element(0).isNone());
      for (std::size_t i = 0; i < v.size(); ++i) {
        const std::string_view key = v.keyAt(i);
        Check(IsUtf8(key));
        sum += Touch(key);
        // Each key once: the lookup lands on this very entry.
        Check(v.get(key).sameAs(v.valueAt(i)));
        tallest = std::max(tallest, Walk(v.valueAt(i), height, sum));
      }
      Check(v.valueAt(v.size()).isNone());
      break;
    default:
      Check(v.size() == 0 && v.element(0).isNone() && v.get("").isNone());
      break;
  }
  if (kind == Kind::Array || kind == Kind::Dictionary) ++tallest;
  Check(tallest <= velmora::plist::kMaxDepth);
  h = static_cast<int>(tallest);
  return tallest;
}

// expat gets large files in slices. Inputs here are small, so read each XML input again in
// slices of a few dozen bytes: any slicing must give the very same tree, or the same refusal.
void CheckSlicing(std::string_view input) {
  if (input.starts_with("bplist00")) return;
  velmora::plist::Tree whole, sliced;
  const auto wholeRoot = velmora::plist::detail::ReadXml(input, whole);
  const auto slicedRoot = velmora::plist::detail::ReadXml(input, sliced, 16 + input.size() % 61);
  Check(wholeRoot.ok() == slicedRoot.ok());
  if (!wholeRoot) return;
  Check(*wholeRoot == *slicedRoot && whole.nodes == sliced.nodes && whole.items == sliced.items &&
        whole.entries == sliced.entries && whole.slots == sliced.slots &&
        whole.bytes == sliced.bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckSlicing(input);
  const auto doc = velmora::plist::read(input);
  if (!doc) return 0;
  std::vector<int> height(doc->valueCount(), -1);
  unsigned sum = 0;
  Walk(doc->root(), height, sum);
  // Linear memory: a few dozen bytes of tree per input byte at most, plus a fixed part that
  // covers XML entities expanded in a small document.
  Check(doc->footprint() <= 48 * size + (256 << 10));
  volatile unsigned sink = sum;
  (void)sink;
  return 0;
}
