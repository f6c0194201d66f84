// SPDX-License-Identifier: MIT
// Value access, the dictionary index, and the choice of reader.
#include "plist/property_list.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <new>
#include <random>

#include "plist/plist_tree.h"

namespace velmora::plist {

using detail::Entry;
using detail::Node;

namespace {

// A slot holds either this value or an entry position relative to its dictionary's first entry.
constexpr std::uint32_t kEmptySlot = UINT32_MAX;

// __extension__ keeps pedantic builds from warning about the compiler's 128-bit integer type.
__extension__ typedef unsigned __int128 U128;

// 64x64->128 multiply folded to 64 bits: the mixing step of the wyhash family. With a secret
// seed, inputs cannot be chosen to collide, so a file cannot turn the index quadratic.
std::uint64_t Mix(std::uint64_t a, std::uint64_t b) {
  const U128 r = static_cast<U128>(a) * b;
  return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

// Fewer than 8 bytes are assembled one at a time, so nothing past p + n is read; n == 0 gives 0
// without touching p.
std::uint64_t Load(const char* p, std::size_t n) {  // n <= 8, little-endian
  std::uint64_t v = 0;
  if (n == 8) {
    std::memcpy(&v, p, 8);
    return v;
  }
  for (std::size_t i = 0; i < n; ++i)
    v |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  return v;
}

constexpr std::uint64_t kP0 = 0xa0761d6478bd642full;
constexpr std::uint64_t kP1 = 0xe7037ed1a0b428dbull;
constexpr std::uint64_t kP2 = 0x8ebc6af09c88c6e3ull;

// This is a function-local static, so it is computed once per process on first use. Every Tree
// therefore hashes alike within a run, while hashes differ between runs. std::random_device may
// throw where it has no source, which the catch absorbs.
std::uint64_t ProcessSeed() {
  static const std::uint64_t seed = [] {
    std::uint64_t s =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    try {
      std::random_device rd;
      s ^= (std::uint64_t{rd()} << 32) ^ rd();
    } catch (...) {
      // No entropy source: the clock alone still keeps the seed unpredictable enough.
    }
    return s;
  }();
  return seed;
}

}  // namespace

Tree::Tree() : seed(ProcessSeed()) {}

// The length is mixed in first, so keys that differ only by trailing zero bytes still differ. For
// a 20-byte key, the loop takes 16 bytes, then a is 4, Load(p, 4) takes the rest and the second
// Load reads 0 bytes. A 16-byte key skips the loop and splits 8 and 8. An empty key loads nothing.
std::uint64_t Tree::hash(std::string_view key) const {
  const char* p = key.data();
  std::size_t n = key.size();
  std::uint64_t h = seed ^ Mix(n ^ kP0, kP1);
  while (n > 16) {
    h = Mix(Load(p, 8) ^ kP1, Load(p + 8, 8) ^ h);
    p += 16;
    n -= 16;
  }
  const std::size_t a = n < 8 ? n : 8;
  h = Mix(Load(p, a) ^ kP1, Load(p + a, n - a) ^ h);
  return Mix(h ^ kP0, kP2);
}

// Elements sit contiguously in items; the node records their count and first index.
std::uint32_t Tree::addArray(std::span<const std::uint32_t> elements, std::uint16_t height) {
  const auto first = static_cast<std::uint32_t>(items.size());
  items.insert(items.end(), elements.begin(), elements.end());
  return add({Kind::Array, 0, height, static_cast<std::uint32_t>(elements.size()), first});
}

// Entries of one dictionary are contiguous from first. A repeated key overwrites the earlier value
// in place, keeping the first position, and is logged in repeats. Because each call tags its
// repeats with nodes.size() taken before its own node is added, repeats stays in ascending node
// order, which RepeatsOf depends on.
std::uint32_t Tree::addDictionary(std::span<const Entry> pending, std::uint16_t height) {
  const std::size_t first = entries.size();
  const auto node = static_cast<std::uint32_t>(nodes.size());
  std::uint8_t shift = 0;
  std::size_t table = slots.size();
  // Small dictionaries get no table (shift stays 0), and duplicate checks scan linearly, which is
  // quadratic only up to kScanLimit.
  if (pending.size() <= detail::kScanLimit) {
    for (const Entry& e : pending) {
      const std::string_view k = key(e);
      bool seen = false;
      for (std::size_t j = first; j < entries.size(); ++j) {
        if (key(entries[j]) == k) {
          entries[j].value = e.value;
          repeats.emplace_back(node, static_cast<std::uint32_t>(j));
          seen = true;
          break;
        }
      }
      if (!seen) entries.push_back(e);
    }
  } else {
    // Open addressing with linear probing at a load of at most one half.
    shift = static_cast<std::uint8_t>(std::bit_width(pending.size() * 2 - 1));
    const std::size_t mask = (std::size_t{1} << shift) - 1;
    // Each dictionary's table is its own region of the shared slots vector, starting at table.
    slots.resize(table + mask + 1, kEmptySlot);
    for (const Entry& e : pending) {
      const std::string_view k = key(e);
      // Probing always ends, because at most half the slots are ever filled.
      for (std::size_t i = hash(k) & mask;; i = (i + 1) & mask) {
        std::uint32_t& slot = slots[table + i];
        if (slot == kEmptySlot) {
          slot = static_cast<std::uint32_t>(entries.size() - first);
          entries.push_back(e);
          break;
        }
        if (key(entries[first + slot]) == k) {
          entries[first + slot].value = e.value;
          repeats.emplace_back(node, static_cast<std::uint32_t>(first + slot));
          break;
        }
      }
    }
  }
  // The payload packs the first entry in its low 32 bits and the table start in its high 32 bits;
  // for example, first 10 and table 128 give 10 | 128 << 32. Flags holds shift, with 0 meaning no
  // table, and size counts distinct keys.
  return add({Kind::Dictionary, shift, height, static_cast<std::uint32_t>(entries.size() - first),
              first | (std::uint64_t{table} << 32)});
}

// Returns the absolute entry index or -1. Hashed dictionaries are probed in the same order as
// insertion, stopping at the first empty slot.
std::int64_t Tree::find(const Node& n, std::string_view k) const {
  const auto first = static_cast<std::uint32_t>(n.payload);
  if (n.flags == 0) {
    for (std::uint32_t i = 0; i < n.size; ++i) {
      if (key(entries[first + i]) == k) return first + i;
    }
    return -1;
  }
  const auto table = static_cast<std::size_t>(n.payload >> 32);
  const std::size_t mask = (std::size_t{1} << n.flags) - 1;
  for (std::size_t i = hash(k) & mask;; i = (i + 1) & mask) {
    const std::uint32_t slot = slots[table + i];
    if (slot == kEmptySlot) return -1;
    if (key(entries[first + slot]) == k) return first + slot;
  }
}

// ---- Value ----

std::optional<Kind> Value::kind() const {
  // A default-made Value has no tree and so no kind.
  if (!tree_) return std::nullopt;
  return tree_->nodes[index_].kind;
}

namespace {

// Each typed accessor goes through this, so a wrong kind or an empty Value yields nullopt instead
// of a misread payload.
const Node* As(const Tree* tree, std::uint32_t index, Kind kind) {
  if (!tree) return nullptr;
  const Node& n = tree->nodes[index];
  return n.kind == kind ? &n : nullptr;
}

// Reals and dates are kept as the bit pattern of a double in the 64-bit payload.
double Double(std::uint64_t bits) {
  return std::bit_cast<double>(bits);
}

}  // namespace

std::optional<std::string_view> Value::string() const {
  const Node* n = As(tree_, index_, Kind::String);
  if (!n) return std::nullopt;
  // The payload holds the offset into the tree's bytes and size holds the length.
  return tree_->text(static_cast<std::uint32_t>(n->payload), n->size);
}

std::optional<std::string_view> Value::data() const {
  const Node* n = As(tree_, index_, Kind::Data);
  if (!n) return std::nullopt;
  return tree_->text(static_cast<std::uint32_t>(n->payload), n->size);
}

std::optional<std::int64_t> Value::integer() const {
  const Node* n = As(tree_, index_, Kind::Integer);
  // kBigUnsigned marks values above INT64_MAX kept as raw bits. For 2^63, integer() gives nullopt
  // while unsignedInteger() gives 9223372036854775808.
  if (!n || (n->flags & detail::kBigUnsigned)) return std::nullopt;
  return static_cast<std::int64_t>(n->payload);
}

std::optional<std::uint64_t> Value::unsignedInteger() const {
  const Node* n = As(tree_, index_, Kind::Integer);
  if (!n) return std::nullopt;
  // Without the flag the payload is signed, so a negative value has no unsigned reading.
  if (!(n->flags & detail::kBigUnsigned) && static_cast<std::int64_t>(n->payload) < 0) {
    return std::nullopt;
  }
  return n->payload;
}

std::optional<double> Value::real() const {
  const Node* n = As(tree_, index_, Kind::Real);
  if (!n) return std::nullopt;
  return Double(n->payload);
}

std::optional<bool> Value::boolean() const {
  const Node* n = As(tree_, index_, Kind::Boolean);
  if (!n) return std::nullopt;
  return n->payload != 0;
}

std::optional<double> Value::date() const {
  const Node* n = As(tree_, index_, Kind::Date);
  if (!n) return std::nullopt;
  return Double(n->payload);
}

std::optional<std::uint64_t> Value::uid() const {
  const Node* n = As(tree_, index_, Kind::Uid);
  if (!n) return std::nullopt;
  return n->payload;
}

// Counts distinct keys or elements; scalars and empty Values give 0.
std::size_t Value::size() const {
  if (!tree_) return 0;
  const Node& n = tree_->nodes[index_];
  return n.kind == Kind::Array || n.kind == Kind::Dictionary ? n.size : 0;
}

Value Value::element(std::size_t i) const {
  const Node* n = As(tree_, index_, Kind::Array);
  if (!n || i >= n->size) return {};
  return {tree_, tree_->items[static_cast<std::uint32_t>(n->payload) + i]};
}

// Keys come in order of first occurrence. A bad index gives an empty view, which looks the same as
// an empty key.
std::string_view Value::keyAt(std::size_t i) const {
  const Node* n = As(tree_, index_, Kind::Dictionary);
  if (!n || i >= n->size) return {};
  return tree_->key(tree_->entries[static_cast<std::uint32_t>(n->payload) + i]);
}

Value Value::valueAt(std::size_t i) const {
  const Node* n = As(tree_, index_, Kind::Dictionary);
  if (!n || i >= n->size) return {};
  return {tree_, tree_->entries[static_cast<std::uint32_t>(n->payload) + i].value};
}

namespace {

// The later occurrences of keys in dictionary node n.
std::span<const std::pair<std::uint32_t, std::uint32_t>> RepeatsOf(const Tree& tree,
                                                                   std::uint32_t n) {
  // lower_bound finds the first pair for n in the node-sorted list, and the loop extends the range
  // across all of n's pairs.
  const auto byNode = [](const std::pair<std::uint32_t, std::uint32_t>& r, std::uint32_t node) {
    return r.first < node;
  };
  const auto from = std::lower_bound(tree.repeats.begin(), tree.repeats.end(), n, byNode);
  auto to = from;
  while (to != tree.repeats.end() && to->first == n) ++to;
  return {from, to};
}

}  // namespace

// Counts every key occurrence: for keys a, b, a, size() is 2 plus one repeat, giving 3.
std::size_t Value::entryCount() const {
  if (!As(tree_, index_, Kind::Dictionary)) return 0;
  return size() + RepeatsOf(*tree_, index_).size();
}

// Three "a" keys log two repeats of the same entry; unique keeps one, and sorting by entry gives
// first-occurrence order.
std::vector<std::string_view> Value::repeatedKeys() const {
  std::vector<std::string_view> keys;
  if (!As(tree_, index_, Kind::Dictionary)) return keys;
  std::vector<std::uint32_t> at;
  for (const auto& [node, entry] : RepeatsOf(*tree_, index_)) at.push_back(entry);
  std::sort(at.begin(), at.end());
  at.erase(std::unique(at.begin(), at.end()), at.end());
  keys.reserve(at.size());
  for (const std::uint32_t entry : at) keys.push_back(tree_->key(tree_->entries[entry]));
  return keys;
}

// With repeated keys the last value is returned, since addDictionary overwrote the earlier ones.
Value Value::get(std::string_view key) const {
  const Node* n = As(tree_, index_, Kind::Dictionary);
  if (!n) return {};
  const std::int64_t e = tree_->find(*n, key);
  if (e < 0) return {};
  return {tree_, tree_->entries[static_cast<std::size_t>(e)].value};
}

// ---- Document ----

Document::Document(std::unique_ptr<Tree> tree) : tree_(std::move(tree)) {}
// Defaulted here, where Tree is complete, as destroying a std::unique_ptr<Tree> requires.
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

// A moved-from Document has no tree and gives an empty Value.
Value Document::root() const {
  return tree_ ? Value(tree_.get(), tree_->root) : Value();
}

// Counts capacities rather than sizes, so reserved but unused room is included; allocator overhead
// is not.
std::size_t Document::footprint() const {
  if (!tree_) return 0;
  const Tree& t = *tree_;
  return sizeof(Tree) + t.nodes.capacity() * sizeof(Node) +
         t.items.capacity() * sizeof(std::uint32_t) + t.entries.capacity() * sizeof(Entry) +
         t.slots.capacity() * sizeof(std::uint32_t) + t.bytes.capacity() +
         t.repeats.capacity() * sizeof(t.repeats[0]);
}

std::size_t Document::valueCount() const {
  return tree_ ? tree_->nodes.size() : 0;
}

bool Document::binary() const {
  return tree_ && tree_->binary;
}

namespace {

ReadError Refusal(Fault fault) {
  ReadError error;
  error.fault = fault;
  return error;
}

}  // namespace

// Size and memory refusals have no position. Malformed and TooDeep fall through to a byte offset
// for binary input, or line and column for XML. kMaxBytes >> 20 truncates to whole MiB.
std::string Describe(const ReadError& error) {
  switch (error.fault) {
    case Fault::TooLarge:
      return "larger than " + std::to_string(kMaxBytes >> 20) + " MiB";
    case Fault::OutOfMemory:
      return "not enough memory to read it";
    case Fault::Malformed:
    case Fault::TooDeep:
      break;
  }
  if (error.binary) {
    return "binary property list: " + error.complaint + " at byte offset " +
           std::to_string(error.offset);
  }
  return "line " + std::to_string(error.line) + ", column " + std::to_string(error.column) + ": " +
         error.complaint;
}

Result<Document, ReadError> read(std::string_view bytes) {
  // Oversized input is refused before anything is allocated.
  if (bytes.size() > kMaxBytes) return Refusal(Fault::TooLarge);
  try {
    auto tree = std::make_unique<Tree>();
    // Only the 8-byte magic selects the binary reader; any other input goes to the XML reader.
    tree->binary = bytes.starts_with("bplist00");
    const Result<std::uint32_t, ReadError> root =
        tree->binary ? detail::ReadBinary(bytes, *tree) : detail::ReadXml(bytes, *tree);
    // A reader's error is returned unchanged, and the partly built tree is discarded with it.
    if (!root) return root.error();
    tree->root = *root;
    return Document(std::move(tree));
  } catch (const std::bad_alloc&) {
    // The readers' budgets keep a tree within a small multiple of its input; a machine that
    // cannot spare that much gets no document rather than a dead process.
    return Refusal(Fault::OutOfMemory);
  }
}

}  // namespace velmora::plist
