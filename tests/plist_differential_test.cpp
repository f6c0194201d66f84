// SPDX-License-Identifier: MIT
// The reader against other writers: documents written by Python's plistlib in both
// encodings, and the same documents converted by plistutil (libplist), must read back
// value by value as the generator says (tests/plist_differential.py writes the expected
// values in the form of plist_dump.h).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "plist/property_list.h"
#include "tests/plist_dump.h"
#include "tests/support.h"

namespace velmora::plist {
namespace {

namespace fs = std::filesystem;

using velmora::testing::ReadAll;

// The neighbourhood of the first difference: whole dumps can be long.
std::string Difference(const std::string& got, const std::string& expected) {
  std::size_t i = 0;
  while (i < got.size() && i < expected.size() && got[i] == expected[i]) ++i;
  const std::size_t from = i < 60 ? 0 : i - 60;
  return "first difference at " + std::to_string(i) + "\n  read:     ..." + got.substr(from, 120) +
         "\n  expected: ..." + expected.substr(from, 120);
}

struct Document {
  std::string name;
  bool xml;        // written as XML too
  bool plistutil;  // converted by plistutil in both directions
};

class PlistDifferential : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "plist-differential-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = new fs::path(pattern);
    std::string q(1, '\'');
    q += folder_->string();
    q += '\'';
    ASSERT_EQ(
        std::system(("python3 '" VELMORA_SOURCE_DIR "/tests/plist_differential.py' " + q).c_str()),
        0)
        << "python3 with plistlib is needed (tools/install-deps)";
    // One shell for all conversions: plistlib's XML to binary, its binary to XML.
    const std::string convert = "cd " + q +
                                " && while read -r name xml pu; do [ \"$pu\" = 1 ] || continue; "
                                "plistutil -i \"$name.xml\" -o \"$name.pu.bin\" -f bin && "
                                "plistutil -i \"$name.bin\" -o \"$name.pu.xml\" -f xml || exit 1; "
                                "done < manifest.txt";
    ASSERT_EQ(std::system(convert.c_str()), 0) << "plistutil is needed (tools/install-deps)";
    std::istringstream manifest(ReadAll(*folder_ / "manifest.txt"));
    documents_ = new std::vector<Document>;
    std::string name;
    for (int xml = 0, pu = 0; manifest >> name >> xml >> pu;) {
      documents_->push_back({name, xml == 1, pu == 1});
    }
    ASSERT_GT(documents_->size(), 100u);
  }
  static void TearDownTestSuite() {
    if (folder_) fs::remove_all(*folder_);
    delete folder_;
    delete documents_;
    folder_ = nullptr;
    documents_ = nullptr;
  }

  // Reads every document in the given variant and compares it with the expected value.
  // present: the member of Document that says whether this variant exists; null for always.
  static void CompareAll(const std::string& suffix, bool Document::*present) {
    ASSERT_NE(documents_, nullptr);
    int compared = 0;
    for (const Document& d : *documents_) {
      if (present && !(d.*present)) continue;
      SCOPED_TRACE(d.name + suffix);
      const std::string bytes = ReadAll(*folder_ / (d.name + suffix));
      ASSERT_FALSE(bytes.empty());
      const std::string got = testing::Parsed(bytes);
      const std::string expected = ReadAll(*folder_ / (d.name + ".expected"));
      EXPECT_TRUE(got == expected) << Difference(got, expected);
      ++compared;
    }
    EXPECT_GT(compared, 0);
  }

  static fs::path* folder_;
  static std::vector<Document>* documents_;
};

fs::path* PlistDifferential::folder_ = nullptr;
std::vector<Document>* PlistDifferential::documents_ = nullptr;

TEST_F(PlistDifferential, PlistlibBinary) {
  CompareAll(".bin", nullptr);
}
TEST_F(PlistDifferential, PlistlibXml) {
  CompareAll(".xml", &Document::xml);
}
TEST_F(PlistDifferential, PlistutilBinary) {
  CompareAll(".pu.bin", &Document::plistutil);
}
TEST_F(PlistDifferential, PlistutilXml) {
  CompareAll(".pu.xml", &Document::plistutil);
}

}  // namespace
}  // namespace velmora::plist
