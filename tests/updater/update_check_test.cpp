/*
 * Tests the updater: semantic version ordering, picking this platform's entry from the release
 * manifest, minisign signature checks, telling installers apart by their leading bytes, and
 * extracting them from zip archives under a size bound. The whole check_for_update flow runs
 * against a fake HTTP service. Signer drives the external minisign tool inside a temporary folder
 * of its own. Published joins a signer, the service and a test app, so each test can change one
 * part of a published release and see whether an installer was started. Every failure must end
 * without an installer, an exit or a notification.
 */
#include "updater/update_check.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstdlib>
#include <fstream>

#include "fake_service/fake_service.h"
#include "net/net_settings.h"
#include "support/temp_dir.h"
#include "support/test_app.h"
#include "updater/installer.h"
#include "updater/minisign.h"
#include "util/json_tree.h"
#include "util/read_file.h"
#include "util/semver.h"

namespace vandrel {
namespace {

using nlohmann::json;
using test::FakeAnswer;

// Paths on the fake service. The manifest's url joins the service's base address with
// kDownloadPath.
constexpr const char* kManifestPath = "/vandrel-downloads/latest.json";
constexpr const char* kDownloadPath = "/downloads/vandrel-desktop-0.4.4";
// Bytes that installer_kind classifies as an executable, padded with 64 bytes of 0x01. The literal
// is split so that "E" is not read as part of the \x7F hex escape.
const std::string kElf = std::string(
                             "\x7F"
                             "ELF\x02\x01\x01",
                             7) +
                         std::string(64, '\x01');

// Uses libsodium's standard padded Base64. The ENCODED_LEN size counts a terminating zero, which
// is cut off after encoding; 3 bytes, for example, need 5 chars, and 4 remain.
std::string base64(std::string_view bytes) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating zero
  return text;
}

// A minisign key pair made by the minisign tool, and signatures made with it.
class Signer {
 public:
  // Makes a key pair without a password (-W) in this signer's own folder, so every Signer has
  // distinct keys.
  Signer() {
    run("minisign -G -W -p '" + (dir_.path() / "key.pub").string() + "' -s '" +
        (dir_.path() / "key.sec").string() + "'");
  }
  // The Base64 text of the public-key file, as the build carries it.
  std::string pubkey() const { return base64(*read_file(dir_.path() / "key.pub")); }
  // The Base64 text of the signature file of `data`.
  std::string sign(std::string_view data, bool legacy = false,
                   const std::string& comment = "release 0.4.4") const {
    // Each call overwrites the same data file and its .minisig, so one Signer makes its signatures
    // one at a time.
    const auto file = dir_.path() / "data";
    std::ofstream(file, std::ios::binary) << data;
    // -l asks for the legacy signature form, and without it the tool makes the prehashed form; the
    // cases test both. -t sets the trusted comment.
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s '" +
        (dir_.path() / "key.sec").string() + "' -m '" + file.string() + "' -t '" + comment + "'");
    // minisign writes the signature beside the data, with .minisig appended to the file name.
    return base64(*read_file(file.string() + ".minisig"));
  }
  // The signature file's text itself.
  std::string signature_file(std::string_view data, bool legacy = false) const {
    // Decodes the Base64 back into the file's text. 512 bytes is room for the buffer, and resize
    // then trims it to the decoded length.
    std::string text(512, '\0');
    size_t length = 0;
    const auto encoded = sign(data, legacy);
    sodium_base642bin(reinterpret_cast<unsigned char*>(text.data()), text.size(), encoded.data(),
                      encoded.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
    text.resize(length);
    return text;
  }

 private:
  static void run(const std::string& command) {
    // Input is closed and output discarded, so the tool cannot stop to wait at a prompt. A
    // non-zero status fails the current test.
    ASSERT_EQ(std::system((command + " </dev/null >/dev/null 2>&1").c_str()), 0) << command;
  }
  // Holds the keys and the data file, which go away with the Signer.
  test::TempDir dir_;
};

// Pre-releases sort below their release, build metadata is ignored, and numeric identifiers
// compare as numbers (beta.11 over beta.2) and rank below alphanumeric ones (alpha.beta over
// alpha.1). Anything malformed is never newer: a "v" prefix, two parts, leading zeros, an empty
// identifier, a trailing space, or a number too large for 64 bits.
TEST(UpdateCheck, VersionsAreOrderedBySemanticVersioning) {
  struct Case {
    std::string published;
    std::string running;
    bool newer;
  } cases[] = {
      {"0.4.3", "0.4.3", false},
      {"0.4.4-beta.1", "0.4.3", true},
      {"0.4.3-beta.1", "0.4.3", false},
      {"0.4.10", "0.4.9", true},
      {"1.0.0", "0.99.99", true},
      {"0.4.2", "0.4.3", false},
      {"0.4.3+build.7", "0.4.3", false},
      {"0.4.4+build.7", "0.4.3", true},
      {"1.0.0-alpha.1", "1.0.0-alpha", true},
      {"1.0.0-alpha.beta", "1.0.0-alpha.1", true},
      {"1.0.0-beta", "1.0.0-alpha.beta", true},
      {"1.0.0-beta.11", "1.0.0-beta.2", true},
      {"1.0.0-rc.1", "1.0.0-beta.11", true},
      {"1.0.0", "1.0.0-rc.1", true},
      {"v0.4.4", "0.4.3", false},
      {"0.4", "0.4.3", false},
      {"00.4.4", "0.4.3", false},
      {"0.4.4-01", "0.4.3", false},
      {"0.4.4-", "0.4.3", false},
      {"0.4.4-a..b", "0.4.3", false},
      {"0.4.4 ", "0.4.3", false},
      {"99999999999999999999.0.0", "0.4.3", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_newer_version(c.published, c.running), c.newer) << c.published << " " << c.running;
  }
}

TEST(UpdateCheck, TheManifestGivesThisPlatformsEntryOrTheTopLevelDownload) {
  // Two target keys come back, the more specific first: targets[0] is targets[1] plus a "-"
  // suffix, and both start with "linux-".
  const auto targets = update_targets();
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_TRUE(targets[0].starts_with(targets[1] + "-"));
  EXPECT_TRUE(targets[1].starts_with("linux-"));
  const json full = {{"url", "https://d.test/full"}, {"signature", "sig-full"}};
  const json shorter = {{"url", "https://d.test/short"}, {"signature", "sig-short"}};
  // The longer key wins when both are present. An entry without a signature is passed over for the
  // shorter key. Platforms that match neither key give nothing. Without platforms, a top-level url
  // and signature, with "name" as the version, are used. A manifest with no version, or one that
  // is not an object, fails.
  struct Case {
    std::string name;
    json manifest;
    std::optional<std::string> url;
  } cases[] = {
      {"both targets",
       {{"version", "0.4.4"}, {"platforms", {{targets[0], full}, {targets[1], shorter}}}},
       "https://d.test/full"},
      {"only the shorter",
       {{"version", "0.4.4"}, {"platforms", {{targets[1], shorter}}}},
       "https://d.test/short"},
      {"an entry without its signature",
       {{"version", "0.4.4"},
        {"platforms", {{targets[0], {{"url", "https://d.test/x"}}}, {targets[1], shorter}}}},
       "https://d.test/short"},
      {"other platforms only",
       {{"version", "0.4.4"}, {"platforms", {{"windows-x86_64", full}}}},
       std::nullopt},
      {"top level",
       {{"name", "0.4.4"}, {"url", "https://d.test/top"}, {"signature", "s"}},
       "https://d.test/top"},
      {"no version", {{"platforms", {{targets[0], full}}}}, std::nullopt},
      {"not an object", json::array({1}), std::nullopt},
  };
  for (const auto& c : cases) {
    auto entry = read_update_manifest(c.manifest.dump());
    // Only the url is compared, and an error result maps to nullopt.
    EXPECT_EQ(entry.ok() ? std::optional(entry->url) : std::nullopt, c.url) << c.name;
  }
  // Cut-off JSON comes back as an error rather than an exception.
  EXPECT_FALSE(read_update_manifest("{\"version\":").ok());
}

TEST(UpdateCheck, MinisignSignaturesAreCheckedKeyIdSignatureAndTrustedComment) {
  Signer signer;
  Signer other;
  const std::string data = "the installer's bytes";
  // The key is read from the Base64 of the whole .pub file.
  auto key = read_minisign_key(signer.pubkey());
  ASSERT_TRUE(key.ok()) << key.error();

  // Each signature is the Base64 of a whole .minisig file. Both forms verify, while a one-byte
  // change to the data or a key from another Signer fails, and so do text that is not Base64 and
  // empty text.
  struct Case {
    std::string name;
    std::string signature;
    std::string data;
    bool valid;
  } cases[] = {
      {"prehashed", signer.sign(data), data, true},
      {"legacy", signer.sign(data, true), data, true},
      {"tampered file", signer.sign(data), data + "!", false},
      {"tampered legacy file", signer.sign(data, true), "The installer's bytes", false},
      {"another key", other.sign(data), data, false},
      {"not Base64", "%%%", data, false},
      {"empty", "", data, false},
  };
  for (const auto& c : cases) {
    auto verified = verify_minisign(*key, c.signature, c.data);
    // Prints the verified result on success and the error text on failure.
    EXPECT_EQ(verified.ok(), c.valid)
        << c.name << ": " << (verified.ok() ? *verified : verified.error());
  }

  // A trusted comment changed after signing fails the global signature.
  std::string file = signer.signature_file(data);
  // The label "\ntrusted comment: " is 18 chars, so at lands on "release 0.4.4". Replacing its 7
  // letters with "RELEASE" leaves the signature over the data still matching.
  const size_t at = file.find("\ntrusted comment: ") + 18;
  // The untouched file verifies first, so the failure below comes from the edit alone.
  ASSERT_TRUE(verify_minisign(*key, base64(file), data).ok());
  file.replace(at, 7, "RELEASE");
  EXPECT_EQ(verify_minisign(*key, base64(file), data).error(),
            "the trusted comment does not match its signature");

  // Well-formed Base64 whose key line holds no key is refused, and so is empty input.
  EXPECT_FALSE(read_minisign_key(base64("untrusted comment: x\nnot a key\n")).ok());
  EXPECT_FALSE(read_minisign_key("").ok());
}

// Builds a zip holding the given entries with libzip in a temporary folder and returns its bytes.
// zip_source_buffer with 0 does not take the bytes over, and libzip reads them at zip_close, so
// `entries` must stay alive until then.
std::string zip_of(const std::vector<std::pair<std::string, std::string>>& entries) {
  test::TempDir dir;
  const auto path = dir.path() / "a.zip";
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr);
  for (const auto& [name, bytes] : entries) {
    zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    EXPECT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
  }
  EXPECT_EQ(zip_close(archive), 0);
  // The folder is removed when dir goes out of scope, after its bytes have been read.
  return *read_file(path);
}

// What the installer written from `download` holds, its folder then removed; nothing when
// none was written.
std::optional<std::string> installed_bytes(std::string_view download,
                                           uint64_t bound = build::kUpdateMaxBytes) {
  // write_installer puts its result in a folder of its own, so removing the parent also clears
  // whatever else it wrote.
  auto path = write_installer(download, bound);
  if (!path) return std::nullopt;
  auto bytes = read_file(*path);
  std::filesystem::remove_all(path->parent_path());
  if (!bytes) return std::nullopt;
  return *bytes;
}

TEST(UpdateCheck, InstallersAreKnownByTheirFirstBytes) {
  // Three zip markers are accepted at the start, and "PK00" followed by the first marker also
  // counts, while PK\x01\x02 alone does not. Other platforms' executables, documents and empty
  // input have no kind.
  const std::string package = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "rest";
  struct Case {
    std::string bytes;
    std::optional<InstallerKind> kind;
  } cases[] = {
      {std::string("PK\x03\x04", 4), InstallerKind::kZip},
      {std::string("PK\x05\x06", 4), InstallerKind::kZip},
      {std::string("PK\x07\x08", 4), InstallerKind::kZip},
      {std::string("PK00PK\x03\x04", 8), InstallerKind::kZip},
      {std::string("PK\x01\x02", 4), std::nullopt},
      {kElf, InstallerKind::kExecutable},
      {package, InstallerKind::kPackage},
      {"MZ\x90", std::nullopt},  // another platform's executable
      {"%PDF-1.7", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(installer_kind(c.bytes), c.kind) << ::testing::PrintToString(c.bytes);
  }

  // From a zip, the executable entry is written and the folder and text entries are skipped. A
  // bare executable is written as it is. A zip without an installer, a broken zip or an unknown
  // kind writes nothing.
  EXPECT_EQ(installed_bytes(zip_of({{"docs/", ""}, {"README", "read me"}, {"bin/app", kElf}})),
            kElf);
  EXPECT_EQ(installed_bytes(kElf), kElf);
  EXPECT_EQ(installed_bytes(zip_of({{"README", "no installer here"}})), std::nullopt);
  EXPECT_EQ(installed_bytes(std::string("PK\x03\x04garbage", 11)), std::nullopt);
  EXPECT_EQ(installed_bytes("%PDF-1.7"), std::nullopt);
}

// `archive` with the uncompressed size of its one entry set to `size` in both its headers.
std::string declaring_size(std::string archive, uint32_t size) {
  // The uncompressed-size field sits 22 bytes into the local file header and 24 bytes into the
  // central directory header. The first local header and the last central header belong to the one
  // entry.
  const size_t local = archive.find(std::string("PK\x03\x04", 4)) + 22;
  const size_t central = archive.rfind(std::string("PK\x01\x02", 4)) + 24;
  for (const size_t at : {local, central}) {
    // Little-endian, lowest byte first: the shifts are 0, 8, 16 and 24.
    for (int i = 0; i < 4; ++i) archive[at + i] = static_cast<char>(size >> (8 * i));
  }
  return archive;
}

// While it lives, the temporary folder is a fresh one of its own.
class OwnTemporaryFolder {
 public:
  // Saves any earlier TMPDIR so the destructor can restore it, or unset it if there was none; the
  // 1 passed to setenv overwrites the value.
  OwnTemporaryFolder() {
    if (const char* before = std::getenv("TMPDIR")) before_ = before;
    ::setenv("TMPDIR", dir_.path().c_str(), 1);
  }
  ~OwnTemporaryFolder() {
    if (before_) {
      ::setenv("TMPDIR", before_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  // Lets a test see that nothing was left behind in the folder.
  bool empty() const { return std::filesystem::is_empty(dir_.path()); }

 private:
  test::TempDir dir_;
  // Empty when TMPDIR was not set before.
  std::optional<std::string> before_;
};

TEST(UpdateCheck, AnArchiveEntryIsBoundedByItsDeclaredSizeAndCopiedInChunks) {
  // write_installer's working files go into this folder, so empty() after each call shows that
  // nothing of it stayed.
  OwnTemporaryFolder temporary;
  // Several of the copy's chunks.
  const std::string large = kElf + std::string(200'000 - kElf.size(), 'x');
  const std::string archive = zip_of({{"vandrel-desktop", large}});
  // A bound equal to the entry's size is accepted.
  EXPECT_EQ(installed_bytes(archive, large.size()), large);
  EXPECT_TRUE(temporary.empty());

  // Refused: a bound one byte short, a declared size near 4 GiB against the build bound, and a
  // declared size one byte off the real bytes either way, with the bound raised to allow the
  // longer one.
  const struct {
    const char* name;
    std::string archive;
    uint64_t bound;
  } refused[] = {
      {"one byte past the bound", archive, large.size() - 1},
      {"4 GiB declared", declaring_size(archive, 0xFFFFFFF0u), build::kUpdateMaxBytes},
      {"declared one byte short", declaring_size(archive, uint32_t(large.size() - 1)),
       large.size()},
      {"declared one byte long", declaring_size(archive, uint32_t(large.size() + 1)),
       large.size() + 1},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(write_installer(c.archive, c.bound).ok());
    EXPECT_TRUE(temporary.empty());
  }
}

// A published update on the fake service, signed by `signer`.
struct Published {
  // Serves kElf at the download path and publishes 0.4.4 signed by this signer. The cases below
  // treat 0.4.3 as the running version.
  Published() {
    service.set_default(kDownloadPath, FakeAnswer::text(200, kElf, "application/octet-stream"));
    publish("0.4.4", signer.sign(kElf));
  }
  // set_default replaces the manifest's answer, so a test can publish again with another version
  // or signature.
  void publish(const std::string& version, const std::string& signature) {
    service.set_default(kManifestPath, manifest(version, signature));
  }
  // Lists only the more specific target key, which points at kDownloadPath on this service.
  FakeAnswer manifest(const std::string& version, const std::string& signature) const {
    return FakeAnswer::json(
        200, {{"version", version},
              {"notes", "fixes"},
              {"pub_date", "2026-12-01T10:00:00Z"},
              {"platforms",
               {{update_targets()[0],
                 {{"url", service.base_url() + kDownloadPath}, {"signature", signature}}}}}});
  }
  // Runs the whole check against this service with the signer's key. max_bytes bounds both the
  // manifest and the download.
  void check(uint64_t max_bytes = build::kUpdateMaxBytes) {
    check_for_update(t, UpdateSource{.manifest_url = service.base_url() + kManifestPath,
                                     .pubkey = signer.pubkey(),
                                     .max_bytes = max_bytes});
  }
  // Counts as installed once the shell was asked to start an installer.
  bool installed() { return t.shell.started_installer().has_value(); }

  Signer signer;
  test::FakeService service;
  test::TestApp t;
};

TEST(UpdateCheck, ASignedNewerVersionIsDownloadedWrittenPrivatelyAndInstalled) {
  Published p;
  p.check();
  const auto manifest = p.service.requests_to(kManifestPath);
  ASSERT_EQ(manifest.size(), 1u);
  EXPECT_EQ(manifest[0].method, "GET");
  // The manifest is fetched with GET asking for JSON, and the download asks for octet-stream.
  EXPECT_EQ(manifest[0].header("accept"), "application/json");
  const auto download = p.service.requests_to(kDownloadPath);
  ASSERT_EQ(download.size(), 1u);
  EXPECT_EQ(download[0].header("accept"), "application/octet-stream");

  ASSERT_TRUE(p.installed());
  const auto installer = *p.t.shell.started_installer();
  // The shell gets exactly the downloaded bytes, and the app then exits with status 0.
  EXPECT_EQ(p.t.shell.started_installer_bytes(), kElf);
  EXPECT_EQ(p.t.shell.exit_status(), 0);
  struct stat file {
  }, folder{};
  ASSERT_EQ(::stat(installer.c_str(), &file), 0);
  ASSERT_EQ(::stat(installer.parent_path().c_str(), &folder), 0);
  // The installer and its folder are both mode 0700: read, write and execute for the owner only.
  EXPECT_EQ(file.st_mode & 0777, 0700u);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  std::filesystem::remove_all(installer.parent_path());
  // Nothing of it reaches the log or the user.
  EXPECT_TRUE(p.t.notifier.shown().empty());
}

TEST(UpdateCheck, AZipDownloadInstallsTheInstallerInside) {
  Published p;
  // The signature covers the archive's bytes, and the executable entry inside is what gets
  // started.
  const std::string archive = zip_of({{"README.txt", "notes"}, {"vandrel-desktop", kElf}});
  p.service.set_default(kDownloadPath, FakeAnswer::text(200, archive, "application/zip"));
  p.publish("0.4.4", p.signer.sign(archive));
  p.check();
  ASSERT_TRUE(p.installed());
  EXPECT_EQ(p.t.shell.started_installer_bytes(), kElf);
  std::filesystem::remove_all(p.t.shell.started_installer()->parent_path());
}

// Each case breaks one part of the release. downloads counts the requests for the installer: 0
// when the manifest fails or offers no newer version, and 1 when the download or its contents are
// refused.
TEST(UpdateCheck, EveryFailureEndsTheCheckSilentlyWithoutInstalling) {
  struct Case {
    std::string name;
    std::function<void(Published&)> arrange;
    size_t downloads;
  } cases[] = {
      {"same version", [](Published& p) { p.publish("0.4.3", p.signer.sign(kElf)); }, 0},
      {"older pre-release", [](Published& p) { p.publish("0.4.3-beta.1", p.signer.sign(kElf)); },
       0},
      {"no update (204)",
       [](Published& p) { p.service.set_default(kManifestPath, FakeAnswer::text(204, "")); }, 0},
      {"manifest 500",
       [](Published& p) { p.service.set_default(kManifestPath, FakeAnswer::json(500, {})); }, 0},
      {"manifest not JSON",
       [](Published& p) { p.service.set_default(kManifestPath, FakeAnswer::text(200, "<html>")); },
       0},
      {"manifest cut off",
       [](Published& p) {
         // The body ends after 5 bytes, so the JSON is incomplete.
         p.service.set_default(kManifestPath,
                               FakeAnswer::json(200, {{"version", "0.4.4"}}).with_cut_body(5));
       },
       0},
      {"manifest one byte past the answer bound",
       [](Published& p) {
         // One byte over kMaxAnswerBytes, where the case at the bound itself is read.
         p.service.set_default(
             kManifestPath,
             p.manifest("0.4.4", p.signer.sign(kElf)).padded_to(build::kMaxAnswerBytes + 1));
       },
       0},
      {"manifest nested past the bound",
       [](Published& p) {
         // Drops the closing brace and adds a key whose value nests kMaxJsonDepth + 1 arrays, then
         // closes the object again.
         const std::string text = p.manifest("0.4.4", p.signer.sign(kElf)).body;
         const size_t levels = kMaxJsonDepth + 1;
         p.service.set_default(
             kManifestPath,
             FakeAnswer::text(200, text.substr(0, text.size() - 1) + R"(,"extra":)" +
                                       std::string(levels, '[') + std::string(levels, ']') + "}"));
       },
       0},
      {"manifest unreachable",
       [](Published& p) { p.service.set_default(kManifestPath, FakeAnswer::drop()); }, 0},
      {"download 404",
       [](Published& p) { p.service.set_default(kDownloadPath, FakeAnswer::text(404, "missing")); },
       1},
      {"download cut off",
       [](Published& p) {
         p.service.set_default(kDownloadPath, FakeAnswer::text(200, kElf).with_cut_body(10));
       },
       1},
      {"signed by another key", [](Published& p) { p.publish("0.4.4", Signer().sign(kElf)); }, 1},
      {"signature of other bytes",
       [](Published& p) { p.publish("0.4.4", p.signer.sign(kElf + "x")); }, 1},
      {"no installer",
       [](Published& p) {
         // Correctly signed bytes that hold no recognizable installer.
         p.service.set_default(kDownloadPath, FakeAnswer::text(200, "%PDF-1.7"));
         p.publish("0.4.4", p.signer.sign("%PDF-1.7"));
       },
       1},
  };
  for (const auto& c : cases) {
    Published p;
    c.arrange(p);
    p.check();
    EXPECT_FALSE(p.installed()) << c.name;
    EXPECT_EQ(p.service.requests_to(kDownloadPath).size(), c.downloads) << c.name;
    // No case exits or notifies the user.
    EXPECT_EQ(p.t.shell.exit_status(), std::nullopt) << c.name;
    EXPECT_TRUE(p.t.notifier.shown().empty()) << c.name;
  }
}

TEST(UpdateCheck, AManifestIsReadWithinTheDepthBoundOnly) {
  const std::string head = R"({"name":"0.4.4","url":"https://d.test/top","signature":"s","notes":)";
  // nested(n) gives notes n nested arrays, so the deepest array sits at depth n.
  const auto nested = [&](size_t levels) {
    return head + std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  const struct {
    const char* name;
    std::string text;
    bool read;
  } cases[] = {
      // The manifest itself is at depth 0, its notes at 1.
      {"deepest array at the bound", nested(kMaxJsonDepth), true},
      {"one level past", nested(kMaxJsonDepth + 1), false},
      {"sixteen megabytes of openings", head + std::string(16 << 20, '['), false},
  };
  // The sixteen MiB of openings never close, and the text is refused as well.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto entry = read_update_manifest(c.text);
    EXPECT_EQ(entry.ok(), c.read);
    if (entry.ok()) {
      EXPECT_EQ(entry->url, "https://d.test/top");
    }
  }
}

TEST(UpdateCheck, AManifestAtTheAnswerBoundIsRead) {
  Published p;
  // Padded to exactly kMaxAnswerBytes, so the bound is inclusive.
  p.service.set_default(kManifestPath,
                        p.manifest("0.4.4", p.signer.sign(kElf)).padded_to(build::kMaxAnswerBytes));
  p.check();
  ASSERT_TRUE(p.installed());
  std::filesystem::remove_all(p.t.shell.started_installer()->parent_path());
}

TEST(UpdateCheck, TheBuildBoundsAnUpdateAt256MiB) {
  // 268,435,456 is 256 × 1024 × 1024.
  EXPECT_EQ(UpdateSource{}.max_bytes, 268'435'456u);
}

TEST(UpdateCheck, ADownloadPastTheBoundIsRefusedSilentlyAsSoonAsItsLengthIsKnown) {
  // Larger than the manifest, which the same bound holds.
  const std::string download = kElf + std::string(10'000, 'x');
  const FakeAnswer sent = FakeAnswer::text(200, download, "application/octet-stream");
  // With a length header the size is known from the head; without one, the body is counted as it
  // arrives. Both allow exactly the bound and refuse one byte more.
  const struct {
    const char* name;
    FakeAnswer answer;
    uint64_t bound;
    bool installed;
  } cases[] = {
      {"at the bound", sent, download.size(), true},
      {"one byte past", sent, download.size() - 1, false},
      {"without a length, at the bound", sent.without_content_length(), download.size(), true},
      {"without a length, one byte past", sent.without_content_length(), download.size() - 1,
       false},
      // Only a refusal on the head ends this before the download's time-out.
      {"a gibibyte announced and never sent", sent.with_content_length(uint64_t(1) << 30),
       build::kUpdateMaxBytes, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Published p;
    p.service.set_default(kDownloadPath, c.answer);
    p.publish("0.4.4", p.signer.sign(download));
    const auto started = std::chrono::steady_clock::now();
    p.check(c.bound);
    // Not the download's time-out: the bound ends the exchange.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    // Each case makes exactly one download request, whether it is refused or not.
    EXPECT_EQ(p.service.requests_to(kDownloadPath).size(), 1u);
    EXPECT_EQ(p.installed(), c.installed);
    if (c.installed) {
      EXPECT_EQ(p.t.shell.started_installer_bytes(), download);
      std::filesystem::remove_all(p.t.shell.started_installer()->parent_path());
    }
    EXPECT_TRUE(p.t.notifier.shown().empty());
  }
}

TEST(UpdateCheck, AFailedInstallStepRemovesTheWrittenInstaller) {
  Published p;
  // Makes the shell's start step fail, so cleaning up is left to the check itself.
  p.t.shell.fail("start_installer_and_exit", "cannot start");
  p.check();
  std::string started;
  // The shell records the start as "install:" plus the path, and substr(8) takes off that 8-char
  // prefix.
  for (const auto& call : p.t.shell.calls()) {
    if (call.starts_with("install:")) started = call.substr(8);
  }
  ASSERT_FALSE(started.empty());
  // The installer's whole folder is gone, not only the file.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(started).parent_path()));
}

}  // namespace
}  // namespace vandrel
