// SPDX-License-Identifier: MIT
// Storage of a parsed property list, shared by the XML and the binary reader.
//
// A compact arena: every value is one 16-byte node in one vector, array elements and
// dictionary entries are runs in two more vectors, and all string, key and data bytes sit in
// one buffer. Offsets are 32-bit; kMaxBytes and the readers' budgets keep every vector far
// below 2^32 entries.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plist/property_list.h"

namespace velmora::plist {

namespace detail {

struct Node {
  Kind kind;
  // Integer: kBigUnsigned when the value is above INT64_MAX. Dictionary: log2 of the size
  // of its hash index, 0 when it has none and is scanned.
  std::uint8_t flags = 0;
  // Arrays and dictionaries: the most containers on a path down from this one, itself
  // included. The binary reader needs it to keep shared objects within kMaxDepth.
  std::uint16_t height = 0;
  // String, data: byte count. Array: elements. Dictionary: entries.
  std::uint32_t size = 0;
  // String, data: offset in bytes. Array: first element in items. Dictionary: first entry
  // in entries (low half) and first slot of its index in slots (high half). Scalars: the
  // value's bits.
  std::uint64_t payload = 0;

  bool operator==(const Node&) const = default;
};
static_assert(sizeof(Node) == 16);

inline constexpr std::uint8_t kBigUnsigned = 1;

struct Entry {
  std::uint32_t keyOffset;
  std::uint32_t keyLength;
  std::uint32_t value;

  bool operator==(const Entry&) const = default;
};

// Dictionaries up to this size are searched by scanning: cheaper than hashing for the few
// keys of a job entry.
inline constexpr std::size_t kScanLimit = 8;

// expat is given the input in slices of at least this size (see ReadXml).
inline constexpr std::size_t kXmlSlice = std::size_t{64} << 10;

// Either reader gives the root node of what it added to tree, or why the input is not a
// property list. The XML reader takes the slice size as a parameter so that the fuzz target
// can check that any slicing gives the same tree.
Result<std::uint32_t, ReadError> ReadXml(std::string_view input, Tree& tree,
                                         std::size_t slice = kXmlSlice);
Result<std::uint32_t, ReadError> ReadBinary(std::string_view input, Tree& tree);

}  // namespace detail

struct Tree {
  std::vector<detail::Node> nodes;
  std::vector<std::uint32_t> items;
  std::vector<detail::Entry> entries;
  std::vector<std::uint32_t> slots;  // hash indexes of large dictionaries
  // For every later occurrence of a key in a dictionary: the dictionary's node and the entry
  // that kept the key. In node order, since dictionaries are added in that order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> repeats;
  std::string bytes;
  std::uint32_t root = 0;
  std::uint64_t seed = 0;  // of the key hash, random per process against crafted collisions
  bool binary = false;

  Tree();

  std::string_view text(std::uint32_t offset, std::uint32_t length) const {
    return std::string_view(bytes).substr(offset, length);
  }
  std::string_view key(const detail::Entry& e) const { return text(e.keyOffset, e.keyLength); }

  std::uint32_t add(const detail::Node& node) {
    nodes.push_back(node);
    return static_cast<std::uint32_t>(nodes.size() - 1);
  }
  std::uint32_t addScalar(Kind kind, std::uint64_t bits, std::uint8_t flags = 0) {
    return add({kind, flags, 0, 0, bits});
  }
  // A string or data value made of the bytes appended since offset.
  std::uint32_t addBytesFrom(Kind kind, std::size_t offset) {
    return add({kind, 0, 0, static_cast<std::uint32_t>(bytes.size() - offset), offset});
  }
  std::uint32_t addArray(std::span<const std::uint32_t> elements, std::uint16_t height);
  // Keeps each key once, at its first place with its last value, and indexes large
  // dictionaries; linear in the number of entries.
  std::uint32_t addDictionary(std::span<const detail::Entry> pending, std::uint16_t height);

  // Bytes used so far, for the readers' budgets.
  std::size_t used() const {
    return nodes.size() * sizeof(detail::Node) + items.size() * sizeof(std::uint32_t) +
           entries.size() * sizeof(detail::Entry) + slots.size() * sizeof(std::uint32_t) +
           repeats.size() * sizeof(repeats[0]) + bytes.size();
  }

  std::uint64_t hash(std::string_view key) const;
  // The entry index under key within dictionary node n, or -1.
  std::int64_t find(const detail::Node& n, std::string_view key) const;
};

}  // namespace velmora::plist
