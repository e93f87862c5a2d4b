/*
 * Checks the fixed manifest and package descriptions of the application: its identity, page
 * folder, bundle icons, app and security settings, and its single plugin setting, the updater's
 * endpoint and public key. The key check decodes Base64 twice with decode_base64, first the whole
 * key file and then its key line. It then rebuilds the key id from the key bytes and compares it
 * with the end of the comment line.
 */
#include "context/app_manifest.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>

#include "credentials/api_key_store.h"

namespace vandrel {
namespace {

// Sizes the output at three bytes for every four input characters, the most Base64 can yield;
// malformed input gives an empty string.
std::string decode_base64(const std::string& text) {
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return {};
  // EVP_DecodeBlock counts padding as data.
  std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  // For example, 152 characters with no '=' decode to 114 bytes, the size the key test expects.
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

TEST(AppManifest, CarriesTheIdentityPagesBundleAndAppSettings) {
  AppManifest m = make_app_manifest();
  EXPECT_EQ(m.product_name, "Vandrel Desktop");
  EXPECT_EQ(m.version, "0.4.3");
  EXPECT_EQ(m.identifier, "io.vandrel.desktop");
  // The credential that holds the API key is filed under the same name.
  auto entry = credential_entry();
  ASSERT_TRUE(entry.ok());
  EXPECT_EQ(entry->service, m.identifier);

  EXPECT_EQ(m.build.page_folder, "../src");
  EXPECT_TRUE(m.bundle.active);
  EXPECT_EQ(m.bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                      "icons/128x128@2x.png", "icons/icon.icns",
                                                      "icons/icon.ico"}));

  EXPECT_TRUE(m.app.declared_windows.empty());
  EXPECT_FALSE(m.app.declares_tray_icon);
  EXPECT_TRUE(m.app.global_script_interface);
  EXPECT_FALSE(m.app.security.content_security_policy);
  EXPECT_FALSE(m.app.security.dev_content_security_policy);
  EXPECT_FALSE(m.app.security.freeze_prototype);
  EXPECT_FALSE(m.app.security.asset_protocol);
  EXPECT_TRUE(m.app.security.capabilities.empty());
}

TEST(AppManifest, OnlyTheUpdaterHasSettingsAndTheyNameOneSourceAndTheKey) {
  AppManifest m = make_app_manifest();
  ASSERT_EQ(m.plugins.size(), 1u);
  EXPECT_FALSE(m.plugins.contains("notification"));
  const nlohmann::json& updater = m.plugins.at("updater");
  ASSERT_TRUE(updater.is_object());
  ASSERT_EQ(updater.size(), 2u);
  // nlohmann::json keeps object keys sorted by default, so endpoints comes before pubkey.
  EXPECT_EQ(updater.begin().key(), "endpoints");

  const nlohmann::json& endpoints = updater.at("endpoints");
  ASSERT_TRUE(endpoints.is_array());
  ASSERT_EQ(endpoints.size(), 1u);
  std::string address = endpoints[0].get<std::string>();
  EXPECT_TRUE(address.starts_with("https://")) << address;
  EXPECT_TRUE(address.ends_with("/vandrel-downloads/latest.json")) << address;
  EXPECT_EQ(address.find('/', 8),
            address.size() - std::string("/vandrel-downloads/latest.json").size());

  // The Base64 of a minisign public-key file: a comment line naming the key id, then the key
  // line ("Ed", the key id little-endian, the 32-byte Ed25519 key).
  std::string pubkey = updater.at("pubkey").get<std::string>();
  // 152 Base64 characters without padding decode to 114 bytes: a 56-byte comment line, its
  // newline, a 56-character key line and its newline.
  ASSERT_EQ(pubkey.size(), 152u);
  EXPECT_EQ(pubkey.find_first_of("=\n"), std::string::npos);
  std::string file = decode_base64(pubkey);
  ASSERT_EQ(file.size(), 114u);
  ASSERT_EQ(file[56], '\n');
  ASSERT_EQ(file[113], '\n');
  std::string comment = file.substr(0, 56);
  ASSERT_TRUE(comment.starts_with("untrusted comment: ")) << comment;
  // The key line is Base64 itself: 56 characters give 42 bytes, which are 2 bytes of algorithm, 8
  // of key id and 32 of key.
  std::string key = decode_base64(file.substr(57, 56));
  ASSERT_EQ(key.size(), 42u);
  EXPECT_EQ(key.substr(0, 2), "Ed");
  std::string key_id;
  // Walks the id bytes from last to first, so the little-endian id becomes the uppercase hex that
  // the comment line ends with.
  for (int i = 9; i >= 2; --i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X",
                  static_cast<unsigned char>(key[static_cast<std::size_t>(i)]));
    key_id += hex;
  }
  EXPECT_TRUE(comment.ends_with(key_id)) << comment << " / " << key_id;
}

TEST(AppPackage, HoldsTheProductAndItsParsedVersion) {
  AppPackage p = make_app_package();
  EXPECT_EQ(p.name, "Vandrel Desktop");
  EXPECT_EQ(p.name, make_app_manifest().product_name);
  EXPECT_EQ(p.version, (SemVer{0, 4, 3, {}, ""}));
  auto from_manifest = parse_semver(*make_app_manifest().version);
  ASSERT_TRUE(from_manifest.has_value());
  EXPECT_EQ(p.version, *from_manifest);
  // Present and empty, not absent.
  EXPECT_NE(p.authors.data(), nullptr);
  EXPECT_TRUE(p.authors.empty());
  EXPECT_EQ(p.description, "Vandrel Desktop — always-connected window + watch-folder uploader");
  EXPECT_EQ(p.package_name, "vandrel-desktop");
}

}  // namespace
}  // namespace vandrel
