// SPDX-License-Identifier: MIT
// The property-list reader, one rule per table row: each row is a small file and the whole
// value expected from it in the form of plist_dump.h ("none" when there is no document).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "plist/property_list.h"
#include "tests/plist_dump.h"

namespace velmora::plist {
namespace {

using testing::Bits;
using testing::Dump;
using testing::Parsed;

// One table row: the name labels any failure through SCOPED_TRACE, input holds the raw file bytes
// and expected is the whole value in the canonical text form of plist_dump.h, or "none" when
// reading yields no document.
struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

// Runs every row with EXPECT_EQ rather than ASSERT_EQ, so one failing row doesn't hide the rows
// after it; the scoped trace names the row in each failure message.
void CheckAll(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Parsed(c.input), c.expected);
  }
}

// Expected text of a real: "r" and the 16 hex digits of its bits, so rows compare exact bit
// patterns rather than approximate values; R(1.5) is "r3ff8000000000000".
std::string R(double d) {
  return Bits('r', d);
}
// Expected text of a date, held as seconds in a double; the rows below put 2001-01-01T00:00:00Z at
// D(0) and one second earlier at D(-1).
std::string D(double d) {
  return Bits('d', d);
}

// ---- XML ----

std::string P(std::string_view body) {
  // Wraps a body in a plist element with no XML declaration; rows that test a declaration, DOCTYPE
  // or byte-order mark put those bytes in front of the result.
  return "<plist version=\"1.0\">" + std::string(body) + "</plist>";
}

// Encodes s as UTF-16 with a leading byte-order mark, two bytes per 16-bit unit in the chosen
// order; a character beyond U+FFFF is already a surrogate pair in the u16string, so it comes out
// as two units (four bytes).
std::string Utf16(std::u16string_view s, bool bigEndian) {
  std::string out;
  // U+FEFF first: big-endian this gives FE FF, little-endian FF FE, which is how the reader can
  // tell the two orders apart.
  for (const char16_t c : u"\uFEFF" + std::u16string(s)) {
    const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
    out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return out;
}

// XML rows: the value types with their edge values, text handling, encodings, the roots that make
// a document and the shapes that make none.
TEST(PlistXml, EachRule) {
  CheckAll({
      // Types.
      {"string", P("<string>hello</string>"), "\"hello\""},
      {"empty string", P("<string/>"), "\"\""},
      {"spaces in a string are kept", P("<string> a\tb </string>"), "\" a\\x09b \""},
      {"integer", P("<integer>-42</integer>"), "-42"},
      {"hexadecimal integer", P("<integer>0x2A</integer>"), "42"},
      {"integer amid spaces", P("<integer>\n 7 </integer>"), "7"},
      {"smallest integer", P("<integer>-9223372036854775808</integer>"), "-9223372036854775808"},
      {"largest integer", P("<integer>18446744073709551615</integer>"), "18446744073709551615"},
      {"integer too large", P("<integer>18446744073709551616</integer>"), "none"},
      {"integer too small", P("<integer>-9223372036854775809</integer>"), "none"},
      {"integer with junk", P("<integer>12a</integer>"), "none"},
      {"empty integer", P("<integer/>"), "none"},
      {"real", P("<real>1.5</real>"), R(1.5)},
      {"real with exponent", P("<real>-2.5e-3</real>"), R(-2.5e-3)},
      {"real with plus sign", P("<real>+2</real>"), R(2)},
      {"infinite real", P("<real>-inf</real>"), R(-1.0 / 0.0)},
      {"real that is no number", P("<real>one</real>"), "none"},
      {"true", P("<true/>"), "true"},
      {"false", P("<false></false>"), "false"},
      {"true with text", P("<true>yes</true>"), "none"},
      {"date at the epoch", P("<date>2001-01-01T00:00:00Z</date>"), D(0)},
      {"date before the epoch", P("<date>2000-12-31T23:59:59Z</date>"), D(-1)},
      {"leap day", P("<date>2024-02-29T12:00:00Z</date>"), D(730900800)},
      {"date of the year only", P("<date>2002Z</date>"), D(365 * 86400)},
      {"leap day of a common year", P("<date>2023-02-29T00:00:00Z</date>"), "none"},
      {"date without zone", P("<date>2001-01-01T00:00:00</date>"), "none"},
      {"month 13", P("<date>2001-13-01T00:00:00Z</date>"), "none"},
      {"data", P("<data>aGVsbG8=</data>"), "b68656c6c6f"},
      {"data over lines, unpadded", P("<data>\n\taGVs\n\tbG8\n</data>"), "b68656c6c6f"},
      {"empty data", P("<data/>"), "b"},
      {"data of one digit", P("<data>a</data>"), "none"},
      {"data with a stray character", P("<data>aG!s</data>"), "none"},
      {"array", P("<array><integer>1</integer><string>x</string><array/></array>"), "[1,\"x\",[]]"},
      {"dictionary", P("<dict><key>a</key><true/><key></key><dict/></dict>"),
       "{\"a\":true,\"\":{}}"},
      // Entities, character references, CDATA, comments.
      {"predefined entities", P("<string>&lt;&gt;&amp;&quot;&apos;</string>"), "\"<>&\\x22'\""},
      {"character references", P("<string>&#65;&#x42;&#xE9;&#x1F600;</string>"),
       "\"AB\\xc3\\xa9\\xf0\\x9f\\x98\\x80\""},
      {"internal entity",
       "<!DOCTYPE plist [<!ENTITY who \"world\">]>" + P("<string>hello &who;</string>"),
       "\"hello world\""},
      {"entity holding elements",
       "<!DOCTYPE plist [<!ENTITY x \"<string>x</string>\">]>" + P("<array>&x;&x;</array>"),
       "[\"x\",\"x\"]"},
      {"undeclared entity", P("<string>&nope;</string>"), "none"},
      {"entity declared in an unread DTD",
       "<!DOCTYPE plist SYSTEM \"plist.dtd\">" + P("<string>a&nope;</string>"), "none"},
      {"external entity",
       "<!DOCTYPE plist [<!ENTITY e SYSTEM \"/etc/hostname\">]>" + P("<string>&e;</string>"),
       "none"},
      {"NUL character reference", P("<string>a&#0;b</string>"), "none"},
      {"CDATA", P("<string><![CDATA[a<b>&amp;]]></string>"), "\"a<b>&amp;\""},
      {"CDATA of spaces between elements", P("<array><![CDATA[ ]]></array>"), "[]"},
      {"CDATA of text between elements", P("<array><![CDATA[x]]></array>"), "none"},
      {"comment inside a string", P("<string>a<!-- x -->b</string>"), "\"ab\""},
      {"comments and instructions between elements",
       "<!-- top -->" + P("<!-- in --><array><?pi data?><!-- x --></array>"), "[]"},
      {"line ends normalised", P("<string>a\r\nb\rc</string>"), "\"a\\x0ab\\x0ac\""},
      // Encodings.
      {"DOCTYPE with public identifier",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       "<!DOCTYPE plist PUBLIC \"-//Example//DTD PLIST 1.0//EN\" \"plist.dtd\">\n" +
           P("<string>x</string>"),
       "\"x\""},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF" + P("<string>x</string>"), "\"x\""},
      {"UTF-16 little-endian",
       Utf16(u"<?xml version=\"1.0\" "
             u"encoding=\"UTF-16\"?><plist><string>\u00e9t\U0001F600</string></plist>",
             false),
       "\"\\xc3\\xa9t\\xf0\\x9f\\x98\\x80\""},
      {"UTF-16 big-endian", Utf16(u"<plist><string>\u00e9</string></plist>", true),
       "\"\\xc3\\xa9\""},
      {"ISO-8859-1",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + P("<string>caf\xE9</string>"),
       "\"caf\\xc3\\xa9\""},
      {"bad UTF-8", P("<string>\xC3</string>"), "none"},
      // Any root makes a document; a bare value needs no <plist> around it.
      {"array at the root", P("<array/>"), "[]"},
      {"string at the root", P("<string>x</string>"), "\"x\""},
      {"bare dictionary", "<dict><key>a</key><false/></dict>", "{\"a\":false}"},
      {"bare string", "<string>x</string>", "\"x\""},
      // Not a property list.
      {"empty input", "", "none"},
      {"text", "schedule", "none"},
      {"other XML", "<html><body/></html>", "none"},
      {"empty plist", P(""), "none"},
      {"two values in plist", P("<true/><false/>"), "none"},
      {"key in plist", P("<key>a</key>"), "none"},
      {"key without value", P("<dict><key>a</key></dict>"), "none"},
      {"value without key", P("<dict><string>a</string></dict>"), "none"},
      {"two keys in a row", P("<dict><key>a</key><key>b</key><true/></dict>"), "none"},
      {"key in an array", P("<array><key>a</key></array>"), "none"},
      {"text in an array", P("<array>x</array>"), "none"},
      {"element in a string", P("<string>a<true/></string>"), "none"},
      {"element in a key", P("<dict><key><string/></key><true/></dict>"), "none"},
      {"plist inside", P("<array><plist/></array>"), "none"},
      {"unknown element", P("<array><set/></array>"), "none"},
      {"unclosed", P("<array>"), "none"},
      {"second document element", P("<true/>") + "<x/>", "none"},
      // Duplicate keys: each key once, at its first place, with its last value.
      {"duplicate keys",
       P("<dict><key>a</key><integer>1</integer><key>b</key><integer>2</integer>"
         "<key>a</key><integer>3</integer></dict>"),
       "{\"a\":3,\"b\":2}"},
      {"duplicate keys in a large dictionary",
       P("<dict><key>k0</key><integer>0</integer><key>k1</key><integer>1</integer>"
         "<key>k2</key><integer>2</integer><key>k3</key><integer>3</integer>"
         "<key>k4</key><integer>4</integer><key>k5</key><integer>5</integer>"
         "<key>k6</key><integer>6</integer><key>k0</key><integer>10</integer>"
         "<key>k7</key><integer>7</integer><key>k8</key><integer>8</integer>"
         "<key>k5</key><integer>15</integer><key>k0</key><integer>20</integer></dict>"),
       "{\"k0\":20,\"k1\":1,\"k2\":2,\"k3\":3,\"k4\":4,\"k5\":15,\"k6\":6,\"k7\":7,\"k8\":8}"},
  });
}

// Checks that every proper prefix of a valid file, including the empty one, gives no document
// rather than a partial value.
TEST(PlistXml, EveryTruncationIsRefused) {
  const std::string file =
      "<?xml version=\"1.0\"?>" +
      P("<dict><key>Jobs</key><dict><key>A</key><dict><key>time</key><string>30 2 * * *"
        "</string><key>command</key><array><string>a</string></array></dict></dict></dict>");
  // Without this, a file the reader already refuses would pass every check in the loop below
  // without testing anything.
  ASSERT_NE(Parsed(file), "none");
  // n stops one short of file.size(), so the whole file, checked above, is not tested again; n = 0
  // is empty input.
  for (std::size_t n = 0; n < file.size(); ++n) {
    // Records the prefix length, so a failure shows where the cut fell.
    SCOPED_TRACE(n);
    EXPECT_EQ(Parsed(std::string_view(file).substr(0, n)), "none");
  }
}

TEST(PlistXml, LongTokensSpanningManySlices) {
  // expat gets large inputs in slices; tokens much longer than a slice must come through
  // whole, and a string split across slices must keep every byte.
  std::string text;
  // Numbers separated by spaces up to at least 3 MiB (3 << 20 = 3145728 bytes); the text never
  // repeats, so a slice boundary that dropped or doubled bytes would change the string.
  for (int i = 0; text.size() < (std::size_t{3} << 20); ++i) text += std::to_string(i) + ' ';
  // A comment of 5 MiB of dots, far longer than one slice, which the reader must skip.
  const std::string longComment = "<!--" + std::string(std::size_t{5} << 20, '.') + "-->";
  // The version attribute value alone is 2 MiB of '1', so a single start tag spans many slices.
  const std::string file = "<plist version=\"" + std::string(std::size_t{2} << 20, '1') + "\">" +
                           longComment + "<array><string>" + text + "</string><data>" +
                           std::string(std::size_t{1} << 20, 'A') + "</data></array></plist>";
  const auto doc = read(file);
  ASSERT_TRUE(doc);
  // The string must come back byte for byte, across every slice boundary.
  EXPECT_EQ(doc->root().element(0).string(), text);
  // Each 'A' is six zero bits, so four characters make three zero bytes: (1 << 20) base64
  // characters decode to 786432 bytes, the value of (3 << 20) / 4.
  EXPECT_EQ(doc->root().element(1).data(), std::string((std::size_t{3} << 20) / 4, '\0'));
}

TEST(PlistXml, EntityExpansionIsBounded) {
  // Ten levels of tenfold expansion: 10^10 bytes if expanded.
  std::string dtd = "<!DOCTYPE plist [<!ENTITY e0 \"0123456789\">";
  // Entity e<i> is ten references to e<i-1>, and e0 is 10 bytes, so e9 would expand to 10^10
  // bytes.
  for (int i = 1; i < 10; ++i) {
    dtd += "<!ENTITY e" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) dtd += "&e" + std::to_string(i - 1) + ";";
    dtd += "\">";
  }
  // Expected "none": the reader refuses the document rather than building the expansion.
  EXPECT_EQ(Parsed(dtd + "]>" + P("<string>&e9;</string>")), "none");
}

// ---- Binary ----

std::string Bytes(std::initializer_list<int> bytes) {
  // Each int becomes one byte; values are meant to lie in 0..255, and higher bits are dropped by
  // the cast to char.
  std::string out;
  for (const int b : bytes) out += static_cast<char>(b);
  return out;
}

// Writes the low width bytes of v, most significant first: BigEndian(0x0102, 4) gives 00 00 01 02;
// bytes above width are dropped.
std::string BigEndian(std::uint64_t v, unsigned width) {
  std::string out;
  // i-- > 0 tests before decrementing, so the unsigned counter runs width-1 down to 0 and stops
  // without wrapping.
  for (unsigned i = width; i-- > 0;) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// A marker with its count: in the low nibble, or after it as an integer object.
std::string Marker(int type, std::size_t n) {
  // Counts 0..14 fit in the low nibble: Marker(0x5, 3) is the single byte 0x53; a nibble of 15
  // means the count follows.
  if (n < 15) return Bytes({type << 4 | static_cast<int>(n)});
  // Nibble 0xF, then an 8-byte integer object (marker 0x13) holding the count: Marker(0xA, 20) is
  // AF 13 followed by 00 00 00 00 00 00 00 14.
  return Bytes({type << 4 | 0xF, 0x13}) + BigEndian(n, 8);
}

// An ASCII string object (type 5), whose count is its length in bytes.
std::string Ascii(std::string_view s) {
  return Marker(0x5, s.size()) + std::string(s);
}
// A UTF-16 string object (type 6); its count is in 16-bit units, so a surrogate pair counts two,
// and each unit is written big-endian.
std::string Utf16Object(std::u16string_view s) {
  std::string out = Marker(0x6, s.size());
  for (const char16_t c : s) out += BigEndian(c, 2);
  return out;
}
// Object references, each size bytes; the size has to agree with the reference size the trailer
// will state.
std::string Refs(std::initializer_list<std::uint64_t> refs, unsigned size) {
  std::string out;
  for (const std::uint64_t r : refs) out += BigEndian(r, size);
  return out;
}
// An array object (type 0xA). The refSize given here must match Layout.refSize, because Bplist
// does not rewrite objects.
std::string Array(std::initializer_list<std::uint64_t> refs, unsigned refSize = 1) {
  return Marker(0xA, refs.size()) + Refs(refs, refSize);
}
// A dictionary object (type 0xD): all key references first, then all value references in the same
// order; the count comes from keys.
std::string Dict(std::initializer_list<std::uint64_t> keys,
                 std::initializer_list<std::uint64_t> values, unsigned refSize = 1) {
  return Marker(0xD, keys.size()) + Refs(keys, refSize) + Refs(values, refSize);
}
// Marker 0x13 is an 8-byte integer, two's complement through the cast: Int(-2) is 13 FF FF FF FF
// FF FF FF FE.
std::string Int(std::int64_t v) {
  return Bytes({0x13}) + BigEndian(static_cast<std::uint64_t>(v), 8);
}
// Marker 0x23: an 8-byte real, its IEEE bits big-endian.
std::string Real(double v) {
  return Bytes({0x23}) + BigEndian(std::bit_cast<std::uint64_t>(v), 8);
}
// Marker 0x33: an 8-byte date, laid out like a real.
std::string Date(double v) {
  return Bytes({0x33}) + BigEndian(std::bit_cast<std::uint64_t>(v), 8);
}

// Trailer settings for Bplist; the defaults are root at object 0 with 1-byte references and
// offsets.
struct Layout {
  // Index of the root object in the offset table.
  std::uint64_t top = 0;
  // Width written into the trailer for references inside arrays and dictionaries.
  unsigned refSize = 1;
  // Width of each offset-table entry; offsets too large for it are cut to their low bytes by
  // BigEndian.
  unsigned offsetSize = 1;
  // Where each object index lies, as an index into the object list; default: the same index.
  std::vector<std::size_t> placement = {};
};

// Assembles a binary file: the "bplist00" header, the objects back to back, the offset table and a
// 32-byte trailer (six zero bytes, offset size, reference size, then object count, top index and
// table offset, 8 bytes each).
std::string Bplist(const std::vector<std::string>& objects, const Layout& layout = {}) {
  std::string out = "bplist00";
  std::vector<std::size_t> offsets;
  for (const std::string& o : objects) {
    // Taken before appending, so it is the object's start; the first object always starts at 8,
    // just past the header.
    offsets.push_back(out.size());
    out += o;
  }
  // The offset table starts right after the last object.
  const std::size_t table = out.size();
  // With a placement, the table holds one entry per placement item, so several indexes can name
  // the same bytes.
  const std::size_t count = layout.placement.empty() ? objects.size() : layout.placement.size();
  for (std::size_t i = 0; i < count; ++i) {
    out +=
        BigEndian(offsets[layout.placement.empty() ? i : layout.placement[i]], layout.offsetSize);
  }
  // 6 + 1 + 1 here and 8 + 8 + 8 below make the 32 trailer bytes that Patch and the field
  // constants count back from the end.
  out += std::string(6, '\0') +
         Bytes({static_cast<int>(layout.offsetSize), static_cast<int>(layout.refSize)});
  out += BigEndian(count, 8) + BigEndian(layout.top, 8) + BigEndian(table, 8);
  return out;
}

// Overwrites width bytes of file, counted from its end (the trailer is the last 32).
std::string Patch(std::string file, std::size_t fromEnd, std::uint64_t v, unsigned width) {
  // Replaces width bytes starting fromEnd bytes before the end; fromEnd must be at least width, or
  // the write runs past the file's end.
  file.replace(file.size() - fromEnd, width, BigEndian(v, width));
  return file;
}
// Positions counted from the end, matching Bplist's trailer: the offset size at 26 (32 minus the
// six zero bytes), the reference size at 25, then the 8-byte count, top and table fields at 24, 16
// and 8.
constexpr std::size_t kOffsetSizeField = 26, kRefSizeField = 25, kCountField = 24, kTopField = 16,
                      kTableField = 8;

// Binary rows: every marker type and size, shared and cyclic references, and damaged offsets,
// counts and sizes.
TEST(PlistBinary, EachRule) {
  // Layout: array A2 01 02 at offset 8, "a" (51 61) at 11, "b" at 13, offset table 08 0B 0D at 15,
  // trailer at 18, 50 bytes in all. So 32 + 3 from the end is the root's table entry, ab.size() -
  // 35 is 15, the table itself, and 250 lies past the file.
  const std::string ab = Bplist({Array({1, 2}), Ascii("a"), Ascii("b")});
  CheckAll({
      // Types.
      {"true", Bplist({Bytes({0x09})}), "true"},
      {"false", Bplist({Bytes({0x08})}), "false"},
      {"1-byte integer is unsigned", Bplist({Bytes({0x10, 0xFF})}), "255"},
      {"2-byte integer", Bplist({Bytes({0x11, 0xFF, 0xFE})}), "65534"},
      {"4-byte integer", Bplist({Bytes({0x12, 0xFF, 0xFF, 0xFF, 0xFF})}), "4294967295"},
      {"8-byte integer is signed", Bplist({Int(-2)}), "-2"},
      {"16-byte integer above INT64_MAX",
       Bplist({Bytes({0x14}) + BigEndian(0, 8) + BigEndian(~0ull, 8)}), "18446744073709551615"},
      {"16-byte negative integer",
       Bplist({Bytes({0x14}) + BigEndian(~0ull, 8) + BigEndian(1ull << 63, 8)}),
       "-9223372036854775808"},
      {"16-byte integer past 64 bits", Bplist({Bytes({0x14}) + BigEndian(1, 8) + BigEndian(0, 8)}),
       "none"},
      {"32-byte integer", Bplist({Bytes({0x15}) + std::string(32, '\0')}), "none"},
      {"4-byte real", Bplist({Bytes({0x22}) + BigEndian(std::bit_cast<std::uint32_t>(1.5f), 4)}),
       R(1.5)},
      {"8-byte real", Bplist({Real(-0.25)}), R(-0.25)},
      {"2-byte real", Bplist({Bytes({0x21, 0, 0})}), "none"},
      {"date", Bplist({Date(-1.5)}), D(-1.5)},
      {"4-byte date", Bplist({Bytes({0x32, 0, 0, 0, 0})}), "none"},
      {"data", Bplist({Marker(0x4, 3) + std::string("a\0b", 3)}), "b610062"},
      {"ASCII string", Bplist({Ascii("hello")}), "\"hello\""},
      {"NUL kept in an ASCII string", Bplist({Ascii(std::string_view("a\0b", 3))}), "\"a\\x00b\""},
      {"long ASCII string", Bplist({Ascii("0123456789abcdefghij")}), "\"0123456789abcdefghij\""},
      {"ASCII string with a high byte", Bplist({Ascii("caf\xE9")}), "none"},
      {"UTF-16 string", Bplist({Utf16Object(u"\u00e9\u20ac")}), "\"\\xc3\\xa9\\xe2\\x82\\xac\""},
      {"UTF-16 surrogate pair", Bplist({Utf16Object(u"\U0001F600")}), "\"\\xf0\\x9f\\x98\\x80\""},
      {"NUL kept in a UTF-16 string", Bplist({Utf16Object(std::u16string(u"a\0b", 3))}),
       "\"a\\x00b\""},
      {"lone high surrogate at the end", Bplist({Utf16Object(u"a\xD800")}), "none"},
      {"high surrogate before a letter",
       Bplist({Utf16Object(u"\xD800"
                           u"a")}),
       "none"},
      {"lone low surrogate", Bplist({Utf16Object(u"\xDC00")}), "none"},
      {"uid", Bplist({Bytes({0x81, 0x01, 0x00})}), "u256"},
      {"9-byte uid", Bplist({Bytes({0x88}) + std::string(9, '\1')}), "none"},
      {"array", Bplist({Array({1, 2}), Int(1), Ascii("x")}), "[1,\"x\"]"},
      {"dictionary",
       Bplist({Dict({1, 2}, {3, 4}), Ascii("a"), Utf16Object(u"\u00e9"), Bytes({0x09}), Int(7)}),
       "{\"a\":true,\"\\xc3\\xa9\":7}"},
      {"key that is not a string", Bplist({Dict({1}, {1}), Int(1)}), "none"},
      {"duplicate keys",
       Bplist({Dict({1, 2, 1}, {3, 4, 5}), Ascii("a"), Ascii("b"), Int(1), Int(2), Int(3)}),
       "{\"a\":3,\"b\":2}"},
      {"equal keys in two objects",
       Bplist({Dict({1, 2}, {3, 4}), Ascii("a"), Utf16Object(u"a"), Int(1), Int(2)}), "{\"a\":2}"},
      {"2-byte references and offsets",
       Bplist({Array({1, 2}, 2), Int(1), Ascii("x")}, {.refSize = 2, .offsetSize = 2}),
       "[1,\"x\"]"},
      {"top object other than the first", Bplist({Int(1), Array({0, 0})}, {.top = 1}), "[1,1]"},
      {"null", Bplist({Bytes({0x00})}), "none"},
      {"fill", Bplist({Bytes({0x0F})}), "none"},
      {"set", Bplist({Bytes({0xC1, 0x01}), Int(1)}), "none"},
      {"unassigned marker", Bplist({Bytes({0x70})}), "none"},
      {"other version", "bplist01" + ab.substr(8), "none"},
      // Sharing and cycles.
      {"one string in two containers", Bplist({Array({1, 1, 2}), Ascii("x"), Array({1})}),
       "[\"x\",\"x\",[\"x\"]]"},
      {"one array in two containers", Bplist({Array({1, 1}), Array({2}), Int(5)}), "[[5],[5]]"},
      {"array holding itself", Bplist({Array({0})}), "none"},
      {"two arrays holding each other", Bplist({Array({1}), Array({0})}), "none"},
      {"dictionary holding its ancestor", Bplist({Array({1}), Dict({2}, {0}), Ascii("k")}), "none"},
      {"dictionary whose key is its ancestor", Bplist({Dict({0}, {1}), Int(1)}), "none"},
      // Bad offsets, counts and sizes.
      {"valid reference file", ab, "[\"a\",\"b\"]"},
      {"header only", "bplist00", "none"},
      {"top past the objects", Patch(ab, kTopField, 3, 8), "none"},
      {"reference past the objects", Bplist({Array({1, 2}), Ascii("a")}), "none"},
      {"offset into the header", Patch(ab, 32 + 3, 2, 1), "none"},
      {"offset into the offset table", Patch(ab, 32 + 3, ab.size() - 35, 1), "none"},
      {"offset past the file", Patch(ab, 32 + 3, 250, 1), "none"},
      {"offset size 0", Patch(ab, kOffsetSizeField, 0, 1), "none"},
      {"offset size 9", Patch(ab, kOffsetSizeField, 9, 1), "none"},
      {"reference size 0", Patch(ab, kRefSizeField, 0, 1), "none"},
      {"reference size 2 over 1-byte references", Patch(ab, kRefSizeField, 2, 1), "none"},
      {"no objects", Patch(ab, kCountField, 0, 8), "none"},
      {"more objects than the table holds", Patch(ab, kCountField, 4, 8), "none"},
      {"object count near 2^64", Patch(ab, kCountField, ~0ull, 8), "none"},
      {"table offset near 2^64", Patch(ab, kTableField, ~0ull - 7, 8), "none"},
      {"table offset in the header", Patch(ab, kTableField, 4, 8), "none"},
      {"string longer than the file",
       Bplist({Bytes({0x5F, 0x13}) + BigEndian(1ull << 62, 8) + "ab"}), "none"},
      {"UTF-16 count overflowing twice",
       Bplist({Bytes({0x6F, 0x13}) + BigEndian(1ull << 63, 8) + "ab"}), "none"},
      {"array longer than the file", Bplist({Bytes({0xAF, 0x13}) + BigEndian(~0ull, 8), Int(1)}),
       "none"},
      {"count whose integer is 16 bytes",
       Bplist({Bytes({0x5F, 0x14}) + std::string(15, '\0') + "\1a"}), "none"},
      {"count that is not an integer", Bplist({Bytes({0x5F, 0x23}) + std::string(8, '\0')}),
       "none"},
      {"count cut by the table", Bplist({Bytes({0x5F, 0x13, 0})}), "none"},
      {"scalar cut by the table", Bplist({Bytes({0x13, 0, 0})}), "none"},
      // One object placed under several indexes is read once per index; the bytes read may
      // not exceed the object area, which only overlapping objects could make them do.
      {"one array under three indexes",
       Bplist({Array({1, 2, 3}), Array({4, 4}), Bytes({0x09})}, {.placement = {0, 1, 1, 1, 2}}),
       "none"},
      {"one array under one index", Bplist({Array({1, 1, 1}), Array({2, 2}), Bytes({0x09})}),
       "[[true,true],[true,true],[true,true]]"},
  });
}

// A small file with one object of every kind.
std::string EveryKind() {
  // Root dictionary with keys s, i, r, d, b, a (objects 1-6) and values 7-12: a UTF-16 string, an
  // integer, a real, a date, two data bytes and an array holding true and the one-byte uid 7, 15
  // objects in all.
  return Bplist({Dict({1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}), Ascii("s"), Ascii("i"),
                 Ascii("r"), Ascii("d"), Ascii("b"), Ascii("a"), Utf16Object(u"\u00e9\U0001F600"),
                 Int(-3), Real(0.5), Date(1e9), Marker(0x4, 2) + "\1\2", Array({13, 14}),
                 Bytes({0x09}), Bytes({0x80, 0x07})});
}

// As for XML: every proper prefix of a file holding every kind of object must give no document.
TEST(PlistBinary, EveryTruncationIsRefused) {
  const std::string file = EveryKind();
  // Pins the full value, so the prefixes are cut from a file that is known to read completely.
  ASSERT_EQ(Parsed(file), "{\"s\":\"\\xc3\\xa9\\xf0\\x9f\\x98\\x80\",\"i\":-3,\"r\":" + R(0.5) +
                              ",\"d\":" + D(1e9) + ",\"b\":b0102,\"a\":[true,u7]}");
  for (std::size_t n = 0; n < file.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(Parsed(std::string_view(file).substr(0, n)), "none");
  }
}

// Each byte is set to seven fixed values and to itself with bit 0 or bit 4 flipped; bit 4 is the
// low bit of a marker's type nibble.
TEST(PlistBinary, EveryChangedByteIsSafe) {
  // Whatever one byte becomes, reading ends with a document that can be walked, or none.
  const std::string file = EveryKind();
  for (std::size_t i = 0; i < file.size(); ++i) {
    for (const int v : {0x00, 0x01, 0x0F, 0x7F, 0x80, 0xFF, file[i] ^ 0x01, file[i] ^ 0x10}) {
      std::string changed = file;
      changed[i] = static_cast<char>(v);
      // Parsed walks the whole tree through Dump, so reaching this line means the changed file was
      // read and walked to the end.
      const std::string dump = Parsed(changed);
      // Any walked value dumps to at least one character, and no document dumps to "none", so
      // empty text never counts as a pass.
      EXPECT_FALSE(dump.empty());
    }
  }
}

// Object 1 is referenced twice by the root and once as the value of key "k" in object 2.
TEST(PlistBinary, SharedObjectsAreStoredOnce) {
  const auto doc = read(Bplist({Array({1, 1, 2}), Array({3}), Dict({4}, {1}), Int(5), Ascii("k")}));
  ASSERT_TRUE(doc);
  const Value root = doc->root();
  // sameAs is true here because the three places lead to one stored value, not to three copies.
  EXPECT_TRUE(root.element(0).sameAs(root.element(1)));
  EXPECT_TRUE(root.element(0).sameAs(root.element(2).get("k")));
  // Five, the number of objects in the file, even though object 1 is reached three times.
  EXPECT_EQ(doc->valueCount(), 5u);
}

// Keys "a\0b" and "a" share a prefix up to the NUL; both must be kept and found by their full
// length.
TEST(PlistBinary, KeysWithNul) {
  const auto doc =
      read(Bplist({Dict({1, 2}, {3, 3}), Ascii(std::string_view("a\0b", 3)), Ascii("a"), Int(1)}));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->root().get(std::string_view("a\0b", 3)).integer(), 1);
  EXPECT_EQ(doc->root().get("a").integer(), 1);
  // "a\0" matches neither key, so lookup compares whole lengths and does not stop at a NUL.
  EXPECT_TRUE(doc->root().get(std::string_view("a\0", 2)).isNone());
  EXPECT_EQ(doc->root().size(), 2u);
}

// ---- Nesting ----

std::string NestedXml(std::size_t depth, bool dictionaries) {
  // Every dictionary level uses the key "k", so a walk down needs only get("k").
  std::string open, close;
  for (std::size_t i = 0; i < depth; ++i) {
    open += dictionaries ? "<dict><key>k</key>" : "<array>";
    close += dictionaries ? "</dict>" : "</array>";
  }
  // The innermost container holds a string instead of a further container.
  return P(open + "<string>x</string>" + close);
}

// Objects 0..depth-1 are containers, each holding the next; the last holds a string.
std::string NestedBinary(std::size_t depth, bool dictionaries) {
  // Object i refers to i+1; the string "x" is object depth and the key "k" is object depth+1.
  // Four-byte references and offsets reach the 100000-deep case.
  std::vector<std::string> objects;
  const std::uint64_t key = depth + 1;
  for (std::size_t i = 0; i < depth; ++i) {
    // A one-entry dictionary is its marker, one 4-byte key reference and one 4-byte value
    // reference (9 bytes); a one-element array is 5 bytes.
    objects.push_back(dictionaries ? Marker(0xD, 1) + BigEndian(key, 4) + BigEndian(i + 1, 4)
                                   : Marker(0xA, 1) + BigEndian(i + 1, 4));
  }
  objects.push_back(Ascii("x"));
  objects.push_back(Ascii("k"));
  return Bplist(objects, {.refSize = 4, .offsetSize = 4});
}

// Both formats and both container kinds, at the limit, one past it and far past it; the error text
// expects 512 as the limit.
TEST(PlistNesting, AtAndPastTheLimit) {
  for (const bool binary : {false, true}) {
    for (const bool dictionaries : {false, true}) {
      for (const std::size_t depth : {kMaxDepth, kMaxDepth + 1, std::size_t{100000}}) {
        SCOPED_TRACE(std::string(binary ? "binary" : "xml") +
                     (dictionaries ? " dict " : " array ") + std::to_string(depth));
        const std::string file =
            binary ? NestedBinary(depth, dictionaries) : NestedXml(depth, dictionaries);
        const Result<Document, ReadError> doc = read(file);
        // Reading must succeed exactly when depth <= kMaxDepth.
        ASSERT_EQ(doc.ok(), depth <= kMaxDepth);
        if (!doc) {
          // Said as such, not as a value out of place.
          EXPECT_EQ(doc.error().fault, Fault::TooDeep);
          const std::string text = Describe(doc.error());
          EXPECT_NE(text.find(": arrays and dictionaries nested more than 512 deep"),
                    std::string::npos)
              << text;
          continue;
        }
        Value v = doc->root();
        // Walks down depth levels; only the innermost container holds the string.
        for (std::size_t i = 0; i < depth; ++i) v = dictionaries ? v.get("k") : v.element(0);
        EXPECT_EQ(v.string(), "x");
      }
    }
  }
}

// Object 0 is the root, objects 1..a are chain A (the last one empty) and objects a+1..a+b are
// chain B, whose last array refers back to object 1.
TEST(PlistNesting, SharedObjectCountsAtItsDeepestPlace) {
  // The root holds chain A (depth a) directly and again at the bottom of chain B (depth b):
  // the deepest path has 1 + b + a containers.
  const auto file = [](std::size_t a, std::size_t b) {
    std::vector<std::string> objects = {Array({1, a + 1}, 4)};
    for (std::size_t i = 0; i < a; ++i)
      objects.push_back(Marker(0xA, i + 1 < a ? 1 : 0) + (i + 1 < a ? BigEndian(i + 2, 4) : ""));
    for (std::size_t i = 0; i < b; ++i)
      objects.push_back(Marker(0xA, 1) + BigEndian(i + 1 < b ? a + 2 + i : 1, 4));
    return Bplist(objects, {.refSize = 4, .offsetSize = 4});
  };
  // 1 + (kMaxDepth - 301) + 300 = kMaxDepth containers on the deepest path: accepted.
  EXPECT_NE(Parsed(file(300, kMaxDepth - 301)), "none");
  // One level more, kMaxDepth + 1 on the deepest path, although chain A reached straight from the
  // root sits only 301 deep.
  const Result<Document, ReadError> deep = read(file(300, kMaxDepth - 300));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().fault, Fault::TooDeep);
}

// ---- Refusals ----

// Why a file is refused, with the place reading stopped: a line and column for XML, a byte
// offset for binary.
TEST(PlistRefusals, SayWhereAndWhy) {
  // One refusal: the input, the fault kind expected and the exact text Describe must give.
  struct Row {
    const char* name;
    std::string input;
    Fault fault;
    std::string text;
  };
  const std::string ab = Bplist({Array({1, 2}), Ascii("a"), Ascii("b")});
  // The XML column is 22 + 7 * kMaxDepth: the prefix <plist version="1.0"> is 21 characters and
  // each "<array>" is 7, so it points at the first array past the limit. In the binary row, 8 + 5
  // * kMaxDepth is where object kMaxDepth starts, each 5-byte array following the 8-byte header.
  const Row rows[] = {
      {"unfinished XML", "<plist><dict>", Fault::Malformed, "line 1, column 14: no element found"},
      {"a value out of place", P("<dict><string>x</string></dict>"), Fault::Malformed,
       "line 1, column 28: not a property-list value here"},
      {"XML nested too deep", NestedXml(kMaxDepth + 1, false), Fault::TooDeep,
       "line 1, column " + std::to_string(22 + 7 * kMaxDepth) +
           ": arrays and dictionaries nested more than 512 deep"},
      {"binary too short", "bplist00", Fault::Malformed,
       "binary property list: bad trailer at byte offset 0"},
      {"binary reference out of range", Patch(ab, kCountField, 2, 8), Fault::Malformed,
       "binary property list: bad object or reference at byte offset 11"},
      {"binary nested too deep", NestedBinary(kMaxDepth + 1, false), Fault::TooDeep,
       "binary property list: arrays and dictionaries nested more than 512 deep at byte offset " +
           std::to_string(8 + 5 * kMaxDepth)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Result<Document, ReadError> doc = read(row.input);
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().fault, row.fault);
    EXPECT_EQ(Describe(doc.error()), row.text);
  }
}

// ---- Lookups ----

TEST(PlistLookup, NoneAndWrongKindsYieldNone) {
  // Root is {"a": ["x"]}: the lookups below reach past each end and ask the wrong kind of value.
  const auto doc = read(P("<dict><key>a</key><array><string>x</string></array></dict>"));
  ASSERT_TRUE(doc);
  const Value root = doc->root();
  const Value none;
  const Value array = root.get("a");
  // A default Value, lookups on it, a missing key, get on an array, an index one past the end,
  // element on a dictionary, valueAt past the end and valueAt on an array all give none rather
  // than failing.
  for (const Value& v : {none, none.get("a"), root.get("missing"), root.get("a").get("a"),
                         array.element(1), root.element(0), root.valueAt(1), array.valueAt(0)}) {
    EXPECT_TRUE(v.isNone());
    EXPECT_FALSE(v.kind());
    EXPECT_EQ(v.size(), 0u);
    EXPECT_TRUE(v.keyAt(0).empty());
  }
  EXPECT_TRUE(array.keyAt(0).empty());
  EXPECT_EQ(array.element(0).string(), "x");
  // Asking for the wrong kind gives an empty optional, not a converted value.
  EXPECT_FALSE(array.element(0).data());
  EXPECT_FALSE(array.string());
}

// A reader of the document can tell that a dictionary held a key more than once, which
// the tree itself no longer shows.
TEST(PlistLookup, RepeatedKeysAreReported) {
  // entries is the number of key-value pairs as written, counting repeats; repeated lists each
  // repeated key once.
  struct Row {
    const char* name;
    std::string input;
    std::size_t entries;
    std::vector<std::string_view> repeated;
  };
  // Twelve entries k0..k9, k0, k1, then k1 once more: 13 entries, with k0 and k1 repeated.
  std::string large = "<dict>";
  for (int i = 0; i < 12; ++i)
    large +=
        "<key>k" + std::to_string(i % 10) + "</key><integer>" + std::to_string(i) + "</integer>";
  large += "<key>k1</key><true/></dict>";
  const std::vector<Row> rows = {
      {"no repeats", P("<dict><key>a</key><true/><key>b</key><true/></dict>"), 2, {}},
      {"one key twice",
       P("<dict><key>b</key><true/><key>a</key><true/><key>b</key><false/></dict>"),
       3,
       {"b"}},
      {"one key three times, another twice, in entry order",
       P("<dict><key>x</key><true/><key>y</key><true/><key>x</key><true/><key>y</key><true/>"
         "<key>x</key><true/></dict>"),
       5,
       {"x", "y"}},
      {"large dictionary", P(large), 13, {"k0", "k1"}},
      {"not a dictionary", P("<array><true/><true/></array>"), 0, {}},
      {"binary", Bplist({Dict({1, 2, 1}, {3, 3, 3}), Ascii("a"), Ascii("b"), Int(1)}), 3, {"a"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Result<Document, ReadError> document = read(row.input);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->root().entryCount(), row.entries);
    EXPECT_EQ(document->root().repeatedKeys(), row.repeated);
  }
  // Repeats inside an inner dictionary belong to it alone.
  const Result<Document, ReadError> nested =
      read(P("<dict><key>in</key><dict><key>a</key><true/><key>a</key><true/></dict></dict>"));
  ASSERT_TRUE(nested);
  // The inner dictionary's repeat does not show at the root; the inner one reports it with 2
  // entries, while get gives its single key.
  EXPECT_TRUE(nested->root().repeatedKeys().empty());
  EXPECT_EQ(nested->root().get("in").repeatedKeys(), std::vector<std::string_view>{"a"});
  EXPECT_EQ(nested->root().get("in").entryCount(), 2u);
}

// integer() gives only values that fit int64 and unsignedInteger() only non-negative ones: 5 fits
// both, -1 only the first, UINT64_MAX only the second.
TEST(PlistLookup, IntegerRanges) {
  const auto doc =
      read(P("<array><integer>5</integer><integer>-1</integer>"
             "<integer>18446744073709551615</integer></array>"));
  ASSERT_TRUE(doc);
  const Value a = doc->root();
  EXPECT_EQ(a.element(0).integer(), 5);
  EXPECT_EQ(a.element(0).unsignedInteger(), 5u);
  EXPECT_EQ(a.element(1).integer(), -1);
  EXPECT_FALSE(a.element(1).unsignedInteger());
  EXPECT_FALSE(a.element(2).integer());
  EXPECT_EQ(a.element(2).unsignedInteger(), UINT64_MAX);
}

TEST(PlistLookup, LargeDictionaryFindsEveryKey) {
  // Keys of every length up to 40 bytes, sharing long prefixes, in both encodings.
  constexpr int kKeys = 3000;
  // i % 40 'p' characters, then i in decimal: key(3) is "ppp3", key(41) is "p41". Digits hold no
  // 'p', so each i gives a different key.
  const auto key = [](int i) {
    return std::string(static_cast<std::size_t>(i % 40), 'p') + std::to_string(i);
  };
  std::string xml = "<dict>";
  for (int i = 0; i < kKeys; ++i)
    xml += "<key>" + key(i) + "</key><integer>" + std::to_string(i) + "</integer>";
  xml += "</dict>";
  // One dictionary of 3000 keys, its count after the marker; key references 1..3000 and value
  // references 3001..6000, each in 2 bytes.
  std::vector<std::string> objects = {Marker(0xD, kKeys)};
  for (int i = 0; i < kKeys; ++i) objects[0] += BigEndian(static_cast<std::uint64_t>(1 + i), 2);
  for (int i = 0; i < kKeys; ++i)
    objects[0] += BigEndian(static_cast<std::uint64_t>(1 + kKeys + i), 2);
  for (int i = 0; i < kKeys; ++i) objects.push_back(Ascii(key(i)));
  for (int i = 0; i < kKeys; ++i) objects.push_back(Int(i));
  for (const std::string& file : {P(xml), Bplist(objects, {.refSize = 2, .offsetSize = 4})}) {
    const auto doc = read(file);
    ASSERT_TRUE(doc);
    const Value d = doc->root();
    ASSERT_EQ(d.size(), static_cast<std::size_t>(kKeys));
    for (int i = 0; i < kKeys; ++i) {
      // keyAt follows file order in both encodings.
      ASSERT_EQ(d.keyAt(static_cast<std::size_t>(i)), key(i));
      ASSERT_EQ(d.get(key(i)).integer(), i) << key(i);
    }
    // "p" is only a prefix of stored keys; key(3000) is "3000" (3000 % 40 is 0), which is not
    // stored; key(1) + "x" is "p1x".
    EXPECT_TRUE(d.get("p").isNone());
    EXPECT_TRUE(d.get(key(kKeys)).isNone());
    EXPECT_TRUE(d.get(key(1) + "x").isNone());
  }
}

// ---- Size ----

TEST(PlistLimits, SizeLimit) {
  std::string file = P("<true/>");
  // Padded to exactly kMaxBytes, the file is still read.
  file.resize(kMaxBytes, ' ');  // layout after the document element is allowed
  EXPECT_EQ(Parsed(file), "true");
  // One byte over kMaxBytes, and the whole file is refused as too large.
  file += ' ';
  const Result<Document, ReadError> doc = read(file);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().fault, Fault::TooLarge);
  EXPECT_EQ(Describe(doc.error()), "larger than 64 MiB");
}

}  // namespace
}  // namespace velmora::plist
