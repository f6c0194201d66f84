// Property lists, read whole into an immutable value tree.
//
// Both encodings are read: XML (through expat) and binary ("bplist00"). Reading never
// crashes, recurses, or allocates far beyond the input's own size: nesting deeper than
// kMaxDepth, inputs larger than kMaxBytes, and anything malformed give no document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace velmora::plist {

// Deeper than any real schedule; past it the file is treated as not a property list.
inline constexpr std::size_t kMaxDepth = 512;
// A schedule of 100,000 jobs in XML is about 15 MB; anything past this is refused unread.
inline constexpr std::size_t kMaxBytes = std::size_t{64} << 20;

enum class Kind : std::uint8_t { String, Integer, Real, Boolean, Date, Data, Array, Dictionary };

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
  // Integers outside the int64 range (binary plists hold unsigned 64-bit ones) report
  // through unsignedInteger().
  std::optional<std::int64_t> integer() const;
  std::optional<std::uint64_t> unsignedInteger() const;
  std::optional<double> real() const;
  std::optional<bool> boolean() const;
  std::optional<double> date() const;  // seconds since 2001-01-01T00:00:00Z
  std::optional<std::string_view> data() const;

  // Elements of an array or entries of a dictionary; 0 for anything else and for none.
  std::size_t size() const;
  // Array element i; none when out of range or not an array.
  Value element(std::size_t i) const;
  // Dictionary entry i in the dictionary's own order; each key appears once (the last
  // occurrence in the file wins). Empty key / none when out of range or not a dictionary.
  std::string_view keyAt(std::size_t i) const;
  Value valueAt(std::size_t i) const;
  // The value under key; none when absent, when this is not a dictionary, or when this is none.
  Value get(std::string_view key) const;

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

 private:
  friend std::optional<Document> parse(std::string_view bytes);
  explicit Document(std::unique_ptr<Tree> tree);
  std::unique_ptr<Tree> tree_;
};

// Reads a whole property list in either encoding, chosen by its first bytes.
// nullopt when the bytes are not a well-formed property list or break a limit above.
std::optional<Document> parse(std::string_view bytes);

}  // namespace velmora::plist
