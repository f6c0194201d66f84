// SPDX-License-Identifier: MIT
// Property lists, read whole into an immutable value tree.
//
// Both encodings are read: XML (through expat) and binary ("bplist00"). Reading never
// crashes, recurses, or allocates far beyond the input's own size: nesting deeper than
// kMaxDepth, inputs larger than kMaxBytes, and anything malformed give no document.
// Time and memory are linear in the input's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velmora::plist {

// The most arrays and dictionaries any value may sit inside, counting its own container
// (so 512 nested arrays are read, 513 are not). Deeper than any real schedule; past it the
// file is refused (Fault::TooDeep), which keeps recursive walkers of a Document safe.
inline constexpr std::size_t kMaxDepth = 512;
// A schedule of 100,000 jobs in XML, indented as usual, is about 24 MB; anything past this
// is refused unread.
inline constexpr std::size_t kMaxBytes = std::size_t{64} << 20;

// Uid appears only in binary files (object references of archives); it is kept so that it
// is recognised as the wrong type rather than making the whole file unreadable.
enum class Kind : std::uint8_t {
  String,
  Integer,
  Real,
  Boolean,
  Date,
  Data,
  Array,
  Dictionary,
  Uid
};

// Why bytes give no Document.
enum class Fault : std::uint8_t {
  Malformed,    // not a well-formed property list
  TooDeep,      // nested deeper than kMaxDepth
  TooLarge,     // larger than kMaxBytes: not read
  OutOfMemory,  // the machine could not spare the memory for the tree
};

// Where and why reading stopped.
struct ReadError {
  Fault fault = Fault::Malformed;
  bool binary = false;
  std::size_t line = 0;  // XML: the line and column expat had reached, from 1; 0 when none
  std::size_t column = 0;
  std::size_t offset = 0;  // binary: the byte offset of the object or table being read
  std::string complaint;   // what was wrong there, e.g. "mismatched tag", "bad trailer"
  bool operator==(const ReadError&) const = default;
};
// "line 3, column 5: mismatched tag", "binary property list: bad trailer at byte offset 40",
// "larger than 64 MiB", "not enough memory to read it".
std::string Describe(const ReadError& error);

struct Tree;  // storage of one parsed document

// A view of one value inside a Document, or none. Cheap to copy; valid while its Document lives.
// Every accessor is total: asking the wrong kind, or asking none, yields none / empty / nullopt.
class Value {
 public:
  Value() = default;  // none

  bool isNone() const { return tree_ == nullptr; }
  explicit operator bool() const { return !isNone(); }
  std::optional<Kind> kind() const;
  bool is(Kind k) const { return kind() == k; }

  // The UTF-8 bytes of a string (NUL bytes kept); nullopt for anything that is not a string.
  std::optional<std::string_view> string() const;
  // Scalars of the other kinds; nullopt when the value is of another kind.
  // integer() covers the int64 range; unsignedInteger() covers every non-negative integer,
  // including those above INT64_MAX that binary files (and XML text) can hold.
  std::optional<std::int64_t> integer() const;
  std::optional<std::uint64_t> unsignedInteger() const;
  std::optional<double> real() const;
  std::optional<bool> boolean() const;
  std::optional<double> date() const;  // seconds since 2001-01-01T00:00:00Z
  std::optional<std::string_view> data() const;
  std::optional<std::uint64_t> uid() const;

  // Elements of an array or entries of a dictionary; 0 for anything else and for none.
  std::size_t size() const;
  // Array element i; none when out of range or not an array.
  Value element(std::size_t i) const;
  // Dictionary entry i in the dictionary's own order; each key appears once, at the place of
  // its first occurrence, with the value of its last. Empty key / none when out of range or
  // not a dictionary.
  std::string_view keyAt(std::size_t i) const;
  Value valueAt(std::size_t i) const;
  // A dictionary's entries as the input holds them, repeated keys counted each time; 0 for
  // anything else.
  std::size_t entryCount() const;
  // The keys a dictionary holds more than once, each once, in the order of the entries.
  std::vector<std::string_view> repeatedKeys() const;
  // The value under key; none when absent, when this is not a dictionary, or when this is none.
  // Constant time on average, whatever the dictionary's size.
  Value get(std::string_view key) const;

  // Binary files can share one object between containers; a shared object is stored once,
  // so walking a Document as a tree can visit it many times (exponentially many in a crafted
  // file). id() names the stored value, from 0 up to below the Document's valueCount(), so
  // a walker can visit each once. sameAs() is true for the same stored value.
  std::uint32_t id() const { return index_; }
  bool sameAs(const Value& other) const { return tree_ == other.tree_ && index_ == other.index_; }

 private:
  friend struct Tree;
  friend class Document;
  Value(const Tree* tree, std::uint32_t index) : tree_(tree), index_(index) {}
  const Tree* tree_ = nullptr;
  std::uint32_t index_ = 0;
};

class Document {
 public:
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  Value root() const;
  // Bytes held by the tree (nodes, strings, indexes): for memory figures.
  std::size_t footprint() const;
  // Stored values: every Value::id() of this Document is below it.
  std::size_t valueCount() const;
  // Read from the binary encoding, whose writers store equal strings once.
  bool binary() const;

 private:
  friend Result<Document, ReadError> read(std::string_view bytes);

  explicit Document(std::unique_ptr<Tree> tree);
  std::unique_ptr<Tree> tree_;
};

// Reads a whole property list in either encoding: binary when the bytes start with
// "bplist00", XML otherwise. The root may be of any kind; callers that need a dictionary
// check for one. Otherwise why the bytes are not read: not a well-formed property list (for
// XML the line and column and expat's or our own complaint, for binary the byte offset where
// reading stopped), or a limit above broken.
Result<Document, ReadError> read(std::string_view bytes);

}  // namespace velmora::plist
