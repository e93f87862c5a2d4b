/*
 * Compiles resources/vandrel.rc with the MinGW resource compiler into a .res file, splits that
 * file into its entries and checks them against the source files and the app's identity. Small
 * little-endian readers walk the binary: read_res cuts the file into headed entries, and
 * read_version_node turns the version resource into a tree of keyed nodes. Each test looks up
 * entries through find and compares bytes, sizes and fields at fixed offsets.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/identity.h"
#include "context/source_files.h"
#include "icons/icon_files.h"
#include "support/temp_dir.h"

namespace vandrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads the bytes at `at` and `at + 1` as a little-endian number, so {0x34, 0x12} gives 0x1234;
// at() throws on a read past the end.
std::uint16_t le16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b.at(at) | b.at(at + 1) << 8);
}
std::uint32_t le32(const Bytes& b, std::size_t at) {
  return le16(b, at) | static_cast<std::uint32_t>(le16(b, at + 2)) << 16;
}
// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8.
std::size_t align4(std::size_t at) { return (at + 3) & ~std::size_t{3}; }

// A UTF-16 text ending in a zero unit, as ASCII; `at` moves past it.
std::string utf16z(const Bytes& b, std::size_t& at) {
  std::string text;
  // Each unit is cut to its low byte, which keeps ASCII text as it is.
  for (std::uint16_t unit; (unit = le16(b, at)) != 0; at += 2)
    text.push_back(static_cast<char>(unit));
  at += 2;
  return text;
}

struct Resource {
  std::string type;  // "#n" for a numbered type
  std::string name;
  std::uint16_t language = 0;
  Bytes data;
};

// A 0xFFFF unit marks a numbered id held in the next unit, read as "#" and the number, four bytes
// in all; otherwise the name is zero-ended UTF-16.
std::string id_or_name(const Bytes& b, std::size_t& at) {
  if (le16(b, at) == 0xFFFF) {
    at += 4;
    return "#" + std::to_string(le16(b, at - 2));
  }
  return utf16z(b, at);
}

// The entries of a compiled .res file, the leading empty entry left out.
std::vector<Resource> read_res(const Bytes& file) {
  std::vector<Resource> resources;
  for (std::size_t at = 0; at < file.size();) {
    // Each entry starts with its data size and then its header size, so the data begins
    // header_size bytes past the entry start.
    std::uint32_t data_size = le32(file, at);
    std::uint32_t header_size = le32(file, at + 4);
    std::size_t field = at + 8;
    Resource r;
    r.type = id_or_name(file, field);
    r.name = id_or_name(file, field);
    field = align4(field);
    // The language sits six bytes past the aligned end of the name.
    r.language = le16(file, field + 6);
    std::size_t data = at + header_size;
    r.data.assign(file.begin() + static_cast<long>(data),
                  file.begin() + static_cast<long>(data + data_size));
    // The empty first entry has no data and type 0; dropping it leaves only real resources.
    if (!(data_size == 0 && r.type == "#0")) resources.push_back(std::move(r));
    // Entries start on 4-byte boundaries, so 5 data bytes at offset 32 put the next entry at 40.
    at = align4(data + data_size);
  }
  return resources;
}

// One node of a version block: key, value and children.
struct VersionNode {
  std::string key;
  std::uint16_t type = 0;
  Bytes value;
  std::vector<VersionNode> children;
};

VersionNode read_version_node(const Bytes& b, std::size_t at) {
  // The node's first field is its whole length in bytes, children included, so it bounds the child
  // loop.
  std::size_t end = at + le16(b, at);
  std::uint16_t value_length = le16(b, at + 2);
  VersionNode node;
  node.type = le16(b, at + 4);
  std::size_t p = at + 6;
  node.key = utf16z(b, p);
  p = align4(p);
  // For type 1, text, the value length counts UTF-16 units, so 5 units take 10 bytes; for other
  // types it counts bytes.
  std::size_t value_bytes = node.type == 1 ? value_length * 2u : value_length;
  node.value.assign(b.begin() + static_cast<long>(p),
                    b.begin() + static_cast<long>(p + value_bytes));
  // Each child starts on a 4-byte boundary and is skipped by its own length field.
  for (p = align4(p + value_bytes); p < end; p = align4(p + le16(b, p))) {
    node.children.push_back(read_version_node(b, p));
  }
  return node;
}

std::string text_value(const VersionNode& node) {
  std::string text;
  // Stops at the zero unit or at the end of the value; `i + 1` keeps an odd trailing byte from
  // being read.
  for (std::size_t i = 0; i + 1 < node.value.size(); i += 2) {
    std::uint16_t unit = le16(node.value, i);
    if (unit == 0) break;
    text.push_back(static_cast<char>(unit));
  }
  return text;
}

class WindowsResources : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::path res = dir.path() / "vandrel.res";
    // Runs from the resources folder so the relative input name vandrel.rc is found there.
    std::string command = "cd '" + test::source_path("resources").string() +
                          "' && x86_64-w64-mingw32-windres -O res -i vandrel.rc -o '" +
                          res.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::string bytes = test::read_bytes(res);
    resources = read_res(Bytes(bytes.begin(), bytes.end()));
  }
  const Resource& find(const std::string& type, const std::string& name) {
    for (const Resource& r : resources) {
      if (r.type == type && r.name == name) return r;
    }
    ADD_FAILURE() << "no resource " << type << " " << name;
    // After recording the failure it still returns an entry, so the test can go on with its
    // remaining checks.
    return resources.front();
  }

  test::TempDir dir;
  std::vector<Resource> resources;
};

TEST_F(WindowsResources, HoldNineResourcesInLanguage1033) {
  std::vector<std::string> listed;
  for (const Resource& r : resources) {
    listed.push_back(r.type + "/" + r.name);
    EXPECT_EQ(r.language, 1033) << r.type << "/" << r.name;
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"#3/#1", "#3/#2", "#3/#3", "#3/#4", "#3/#5", "#3/#6",
                                              "#14/#32512", "#16/#1", "#24/#1"}));
}

TEST_F(WindowsResources, TheIconGroupListsTheIcoImagesInTheirOrder) {
  std::string ico_text = test::read_bytes(test::source_path("icons/icon.ico"));
  auto images = icons::ico_images(Bytes(ico_text.begin(), ico_text.end()));
  ASSERT_TRUE(images);
  ASSERT_EQ(images->size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(find("#3", "#" + std::to_string(i + 1)).data, (*images)[i]) << "icon " << i + 1;
  }

  const Bytes& group = find("#14", "#32512").data;
  // A 6-byte header and one 14-byte entry per image: 6 + 6 × 14 = 90 bytes.
  ASSERT_EQ(group.size(), 6u + 6 * 14);
  EXPECT_EQ(Bytes(group.begin(), group.begin() + 6), (Bytes{0, 0, 1, 0, 6, 0}));
  const int sizes[] = {32, 16, 24, 48, 64, 256};
  for (std::size_t i = 0; i < 6; ++i) {
    std::size_t e = 6 + 14 * i;
    // The width and height bytes hold 256 as 0, since 256 does not fit in a byte.
    std::uint8_t side = static_cast<std::uint8_t>(sizes[i] == 256 ? 0 : sizes[i]);
    EXPECT_EQ(Bytes(group.begin() + static_cast<long>(e), group.begin() + static_cast<long>(e) + 4),
              (Bytes{side, side, 0, 0}))
        << i;
    EXPECT_EQ(le16(group, e + 4), 1) << "planes";
    EXPECT_EQ(le16(group, e + 6), 32) << "bits per pixel";
    EXPECT_EQ(le32(group, e + 8), (*images)[i].size()) << i;
    // Each entry points to the icon resource numbered i + 1, which holds the ico's image i.
    EXPECT_EQ(le16(group, e + 12), i + 1) << i;
  }
}

TEST_F(WindowsResources, TheVersionBlockNamesThePackageVersionAndFiveStrings) {
  const Bytes& block = find("#16", "#1").data;
  EXPECT_EQ(block.size(), 496u);
  VersionNode root = read_version_node(block, 0);
  EXPECT_EQ(root.key, "VS_VERSION_INFO");
  ASSERT_EQ(root.value.size(), 52u);
  const Bytes& fixed = root.value;
  EXPECT_EQ(le32(fixed, 0), 0xFEEF04BDu);
  EXPECT_EQ(le32(fixed, 4), 0x00010000u);
  for (std::size_t version : {8u, 16u}) {  // file version, product version: 0.4.3.0
    EXPECT_EQ(le32(fixed, version), (0u << 16) | 4u);
    EXPECT_EQ(le32(fixed, version + 4), (3u << 16) | 0u);
  }
  EXPECT_EQ(le32(fixed, 24), 0x3Fu);
  EXPECT_EQ(le32(fixed, 28), 0u);
  EXPECT_EQ(le32(fixed, 32), 0x00040004u);
  EXPECT_EQ(le32(fixed, 36), 1u);
  EXPECT_EQ(le32(fixed, 40), 0u);
  EXPECT_EQ(le32(fixed, 44), 0u);
  EXPECT_EQ(le32(fixed, 48), 0u);

  ASSERT_EQ(root.children.size(), 2u);
  const VersionNode& strings = root.children[0];
  EXPECT_EQ(strings.key, "StringFileInfo");
  ASSERT_EQ(strings.children.size(), 1u);
  EXPECT_EQ(strings.children[0].key, "000004b0");
  std::vector<std::pair<std::string, std::string>> values;
  for (const VersionNode& value : strings.children[0].children) {
    values.emplace_back(value.key, text_value(value));
  }
  std::string version = kVersion;
  EXPECT_EQ(values,
            (std::vector<std::pair<std::string, std::string>>{{"CompanyName", "vandrel"},
                                                              {"FileDescription", kProductName},
                                                              {"FileVersion", version},
                                                              {"ProductName", kProductName},
                                                              {"ProductVersion", version}}));
  EXPECT_EQ(version, "0.4.3");

  const VersionNode& vars = root.children[1];
  EXPECT_EQ(vars.key, "VarFileInfo");
  ASSERT_EQ(vars.children.size(), 1u);
  EXPECT_EQ(vars.children[0].key, "Translation");
  // The two little-endian halves, 0x0000 and 0x04B0, are the ones the string table's key spells in
  // hex.
  EXPECT_EQ(vars.children[0].value, (Bytes{0x00, 0x00, 0xB0, 0x04}));
}

TEST_F(WindowsResources, TheManifestIsTheFileByteForByte) {
  const Bytes& manifest = find("#24", "#1").data;
  std::string expected = test::read_bytes(test::source_path("resources/vandrel.manifest"));
  EXPECT_EQ(std::string(manifest.begin(), manifest.end()), expected);
  EXPECT_EQ(expected,
            " <assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">  "
            "<dependency>  <dependentAssembly>  <assemblyIdentity type=\"win32\" "
            "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\" "
            "processorArchitecture=\"*\" publicKeyToken=\"6595b64144ccf1df\" language=\"*\" />  "
            "</dependentAssembly>  </dependency>  </assembly> ");
  for (const char* absent :
       {"requestedExecutionLevel", "dpiAware", "supportedOS", "longPath", "<?xml"}) {
    EXPECT_EQ(expected.find(absent), std::string::npos) << absent;
  }
}

}  // namespace
}  // namespace vandrel
