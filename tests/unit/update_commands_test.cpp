// check_update and install_update against a loopback update server, with keys
// and signatures made by the real minisign tool.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>

#include "platform/linux/install/executable_linux.h"
#endif

#include <algorithm>
#include <atomic>

#include "../fixtures/http_peer.h"
#include "../fixtures/minisign_tool.h"
#include "core/files.h"
#include "support.h"
#include "update/commands.h"
#include "update/manifest.h"
#include "update/updater.h"

namespace orv {
namespace {

using namespace std::chrono_literals;
using test::base64;
using test::respond;

// The manifest's key for this build's own download, and one of another
// system's, whose entry must never be taken.
const std::string kOwn = AppConfig::from_build().update_platform;
// Differs from kOwn on every platform: a Windows build gets the Linux key, and any other build
// gets the Windows one.
const std::string kOther = kOwn == "windows-x86_64" ? "linux-x86_64" : "windows-x86_64";

// Counts quits and restarts instead of ending the test process. The counters are atomic, so a call
// from another thread is counted correctly too.
class CountingApp : public AppControl {
 public:
  void quit(int) override { ++quits; }
  void restart() override { ++restarts; }
  std::atomic<int> restarts{0};
  std::atomic<int> quits{0};
};

// The two key pairs are shared by the whole suite, while the server, the configuration and the
// running file are made anew for each test. A test can therefore change ts_.config or limits_
// without affecting the next one.
class UpdateTest : public ::testing::Test {
 protected:
  // Runs once for the suite, so keys are generated a single time and tests only sign with them.
  // Each pair has its own folder to keep the two apart; the stranger's key is valid but is not the
  // configured one.
  static void SetUpTestSuite() {
    keys_ = new test::TempDir();
    std::filesystem::create_directories(keys_->path() / "maker");
    std::filesystem::create_directories(keys_->path() / "stranger");
    maker_ = new test::MinisignKey(test::MinisignKey::generate(keys_->path() / "maker"));
    stranger_ = new test::MinisignKey(test::MinisignKey::generate(keys_->path() / "stranger"));
  }
  // The folder goes last, after the keys that were generated inside it.
  static void TearDownTestSuite() {
    delete maker_;
    delete stranger_;
    delete keys_;
  }

  void SetUp() override {
    // GTEST_SKIP returns from SetUp and the test body does not run. The peer speaks plain HTTP on
    // loopback, so a build that refuses this could not reach it.
    if (!update::loopback_http_allowed()) GTEST_SKIP() << "release builds fetch updates over https only";
    // Every offered version is judged against 0.1.2, so changing it changes which offers in the
    // tests below count as newer.
    ts_.config.version = "0.1.2";
    ts_.config.update_endpoint = peer_.url("/updater/latest.json");
    ts_.config.update_pubkey = maker_->public_key_base64();
    // The program sits alone in its own folder, which lets expect_untouched find leftovers just by
    // counting entries.
    running_ = ts_.dir.path() / "app" / "orvaneos";
    std::filesystem::create_directories(running_.parent_path());
    test::write_text(running_, "old program");
  }

  // A manifest offering version with the download under this platform's entry.
  void offer(const std::string& version, const std::string& signature, std::optional<std::string> notes = {}) {
    Json m = Json::object();
    m["version"] = version;
    // Without notes the key is left out altogether, not written as null.
    if (notes) m["notes"] = *notes;
    m["pub_date"] = "2025-01-01T00:00:00Z";
    // Takes the signature as the minisign text and encodes it here, so callers must not pass
    // base64. The other platform's entry carries "x", which could not verify if it were picked by
    // mistake.
    m["platforms"][kOwn] = {{"url", peer_.url("/download/orvaneos")}, {"signature", base64(signature)}};
    m["platforms"][kOther] = {{"url", peer_.url("/download/setup.exe")}, {"signature", "x"}};
    peer_.route("/updater/latest.json", respond(200, m.dump()));
  }

  // Configuration and limits are read at the time of the call, so changes a test makes after SetUp
  // take effect.
  CommandResult check() { return update::check_update_answer(ts_.config, limits_); }
  // Works on the temporary file and the counting app, so neither the test binary nor its process
  // is touched.
  CommandResult install() { return update::install_update_over(running_, ts_.config, &app_, limits_); }

  // The running file as it was, and nothing else beside it.
  void expect_untouched() {
    EXPECT_EQ(test::read_text(running_), "old program");
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(running_.parent_path())) ++entries;
    EXPECT_EQ(entries, 1u) << "a temporary file was left behind";
    // A failed install must not restart the program either, as that would interrupt the user for
    // nothing.
    EXPECT_EQ(app_.restarts, 0);
  }

  size_t downloads() const {
    size_t n = 0;
    // starts_with gives a bool, which adds 1 for a download path and 0 for the manifest's.
    for (const auto& r : peer_.requests()) n += r.path.starts_with("/download/");
    return n;
  }

  static inline test::TempDir* keys_ = nullptr;
  static inline test::MinisignKey* maker_ = nullptr;
  static inline test::MinisignKey* stranger_ = nullptr;

  test::HttpPeer peer_;
  test::TestServices ts_;
  CountingApp app_;
  std::filesystem::path running_;
  update::Limits limits_{.manifest = 5s, .download = 5s};
  // The length is given because the text holds a NUL, at which a plain C string would end: 11 + 1
  // + 1 + 3 = 16 bytes. The literal is split after \x7f because the E that follows would otherwise
  // be read as another hex digit.
  const std::string program_ = std::string(
      "new program\0\x7f"
      "ELF",
      16);
};

TEST_F(UpdateTest, CheckOffersAGreaterVersionAsARecord) {
  offer("0.2.0", maker_->sign(program_), "Faster start.");
  const auto r = check();
  ASSERT_TRUE(r.ok()) << r.error();
  // Compares the serialized text, so the order of the keys is checked along with their values.
  EXPECT_EQ(r.value().dump(), R"({"version":"0.2.0","current":"0.1.2","notes":"Faster start."})");
  EXPECT_EQ(peer_.requests().at(0).method, "GET");
}

TEST_F(UpdateTest, CheckWithoutNotesGivesNullNotes) {
  offer("0.2.0", maker_->sign(program_));
  const auto r = check();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().dump(), R"({"version":"0.2.0","current":"0.1.2","notes":null})");
}

TEST_F(UpdateTest, NothingNewerMeansNoUpdate) {
  // Equal and lower versions come first. By semantic versioning 0.1.2-rc.1 ranks below 0.1.2, and
  // the build metadata in 0.1.2+rebuild does not count, which makes it equal.
  for (const char* version : {"0.1.2", "0.1.1", "0.0.9", "0.1.2-rc.1", "0.1.2+rebuild"}) {
    offer(version, maker_->sign(program_));
    const auto checked = check();
    ASSERT_TRUE(checked.ok()) << version << ": " << checked.error();
    EXPECT_TRUE(checked.value().is_null()) << version;

    const auto installed = install();
    // The two commands report this differently: check succeeds with null, while install answers
    // with an error.
    ASSERT_TRUE(installed.answered()) << version;
    EXPECT_EQ(installed.error(), "No update available.") << version;
  }
  EXPECT_EQ(downloads(), 0u);
  expect_untouched();
}

TEST_F(UpdateTest, PreReleasesAboveTheRunningVersionAreUpdates) {
  offer("0.1.3-beta.1", maker_->sign(program_));
  const auto r = check();
  ASSERT_TRUE(r.ok()) << r.error();
  // The patch number decides before the pre-release tag is looked at: 3 is above 2, so a beta of
  // 0.1.3 outranks 0.1.2.
  EXPECT_EQ(r.value()["version"], "0.1.3-beta.1");
}

TEST_F(UpdateTest, InstallReplacesTheRunningFileAndRestarts) {
  offer("0.2.0", maker_->sign(program_));
  peer_.route("/download/orvaneos", respond(200, program_));
  const auto r = install();
  // A successful install gives no answer, since the program is about to restart. An answer here
  // means it failed, and the message prints which one came back.
  EXPECT_FALSE(r.answered()) << (r.ok() ? r.value().dump() : r.error());
  EXPECT_EQ(test::read_text(running_), program_);
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat(running_.c_str(), &st), 0);
  // The mask keeps the setuid, setgid and sticky bits as well as the permissions, so the mode must
  // be exactly 0755.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
#endif
  EXPECT_EQ(app_.restarts, 1);

  const auto seen = peer_.requests();
  ASSERT_EQ(seen.size(), 2u);  // a fresh check, then the download
  EXPECT_EQ(seen[0].path, "/updater/latest.json");
  EXPECT_EQ(seen[1].path, "/download/orvaneos");
  EXPECT_EQ(seen[1].header("Accept"), "application/octet-stream");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(running_.parent_path())) ++entries;
  // Only the replaced program may remain; a second entry would be a temporary file left behind.
  EXPECT_EQ(entries, 1u);
}

TEST_F(UpdateTest, InstallTakesATopLevelDownloadALegacySignatureAndNoContentLength) {
  // There is no `platforms` object, so the address and signature are taken from the top level of
  // the manifest.
  Json m = {{"version", "1.0.0"},
            {"url", peer_.url("/download/orvaneos")},
            {"signature", base64(maker_->sign(program_, {.legacy = true, .trusted_comment = ""}))}};
  peer_.route("/updater/latest.json", respond(200, m.dump()));
  // Without a Content-Length the client cannot know the size ahead and must read until the body
  // ends.
  peer_.route("/download/orvaneos", respond(200, program_).without_length());
  const auto r = install();
  EXPECT_FALSE(r.answered()) << (r.ok() ? r.value().dump() : r.error());
  EXPECT_EQ(test::read_text(running_), program_);
}

TEST_F(UpdateTest, DownloadErrorStatusIsRefused) {
  offer("0.2.0", maker_->sign(program_));
  // No route for the download: the peer answers 404 Not Found.
  auto r = install();
  ASSERT_TRUE(r.answered());
  EXPECT_EQ(r.error(), "Download request failed with status: 404 Not Found");

  // The body is the correctly signed program, so the status alone must cause the refusal.
  peer_.route("/download/orvaneos", respond(500, program_));
  r = install();
  EXPECT_EQ(r.error(), "Download request failed with status: 500 Internal Server Error");
  expect_untouched();
}

// 300 MiB, well past both the 64 MiB bound for downloads and the 1 MiB bound for manifests.
constexpr unsigned long long kFlood = 300ull << 20;

TEST_F(UpdateTest, DownloadsPastTheirBoundInstallNothing) {
  const std::string larger =
      "Couldn't download the update from " + peer_.url("/download/orvaneos") + ": the reply is larger than 64 MiB";
  struct Case {
    const char* name;
    test::HttpRoute served;
  } cases[] = {
      {"endless, chunked", respond(200, program_).followed_by_endless('x').chunked()},
      {"endless, no length", respond(200, program_).followed_by_endless('x')},
      {"announced larger", respond(200, program_).followed_by(kFlood, 'x')},
  };
  // Raised from 5 s so that the size bound ends the transfer, not the time limit, which would give
  // another error.
  limits_.download = 60s;
  offer("0.2.0", maker_->sign(program_));
  for (const auto& c : cases) {
    peer_.route("/download/orvaneos", c.served);
    // Only a placeholder: the result is assigned inside the lambda because peak_memory_growth has
    // to wrap the whole install.
    CommandResult r = nullptr;
    const auto grown = test::peak_memory_growth(c.name, [&] { r = install(); });
    ASSERT_TRUE(r.answered()) << c.name;
    EXPECT_EQ(r.error(), larger) << c.name;
    // Allows 16 MiB of slack above the bound. Reading the whole reply first and checking its size
    // afterwards would go over this.
    EXPECT_LT(grown, update::kMaxDownloadBytes + (16u << 20)) << c.name;
  }
  expect_untouched();
}

TEST_F(UpdateTest, ManifestsPastTheirBoundAreRefused) {
  const std::string larger =
      "Couldn't fetch the update manifest from " + ts_.config.update_endpoint + ": the reply is larger than 1 MiB";
  // Both bodies start as JSON and never close the string, so an error about size, not syntax,
  // shows that the bound applies before parsing.
  for (const auto& served : {respond(200, R"({"notes":")").followed_by(kFlood, 'n'),
                             respond(200, R"({"notes":")").followed_by_endless('n').chunked()}) {
    peer_.route("/updater/latest.json", served);
    for (const bool installing : {false, true}) {
      CommandResult r = nullptr;
      const auto grown = test::peak_memory_growth("manifest flood", [&] { r = installing ? install() : check(); });
      ASSERT_TRUE(r.answered());
      EXPECT_EQ(r.error(), larger);
      // The reply must be dropped near its 1 MiB bound; holding the 300 MiB flood in memory would
      // far exceed this.
      EXPECT_LT(grown, 16u << 20);
    }
  }
  EXPECT_EQ(downloads(), 0u);
  expect_untouched();
}

// A manifest within its bound may still hold long text where an error quotes
// it: each quote is a short excerpt.
TEST_F(UpdateTest, ManifestErrorsQuoteShortExcerpts) {
  // 900 KiB stays below the 1 MiB bound, so these manifests are read in full and fail on their
  // content.
  const std::string long_text(900 << 10, '7');
  const std::string long_url = "http://downloads.orvaneos.example/" + long_text;
  // The excerpt lengths include the ellipsis. The version is cut to 64 characters: 6 for "1.0.0-",
  // 57 sevens and the ellipsis. The pre-release is cut to 64 as well, as 63 sevens and the
  // ellipsis, and the address to 200, as 199 and the ellipsis. The "!" is what makes the
  // pre-release invalid.
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {R"({"version":")" + long_text, "The update manifest is not valid JSON: "},
      {R"({"version":"1.0.0-)" + long_text + R"(!","url":"u","signature":"s"})",
       "The update manifest's version \"1.0.0-" + std::string(57, '7') +
           "\u2026\" is not a semantic version: bad "
           "pre-release \"" +
           std::string(63, '7') + "\u2026\""},
      {R"({"version":"1.0.0","url":")" + long_url + R"(","signature":"s"})",
       "The update download address is not usable: only https addresses are allowed: " + long_url.substr(0, 199) +
           "\u2026"},
  };
  for (const auto& c : cases) {
    peer_.route("/updater/latest.json", respond(200, c.body));
    const auto r = install();
    ASSERT_TRUE(r.answered() && !r.ok());
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error().substr(0, 400);
    // Counts bytes, and covers the whole message, including whatever follows the prefix compared
    // above.
    EXPECT_LT(r.error().size(), 500u);
  }
  expect_untouched();
}

TEST_F(UpdateTest, BadSignaturesInstallNothing) {
  const auto good = maker_->sign(program_);
  std::string changed_comment = good;
  // The searched text is 18 bytes long including its newline, so this overwrites the first
  // character of the comment itself. The signature over the program stays intact, and only the one
  // that covers the comment can fail.
  changed_comment.replace(changed_comment.find("\ntrusted comment: ") + 18, 1, "X");
  struct Case {
    const char* name;
    std::string signature;
    std::string served;
    std::string error;  // the start of it
  } cases[] = {
      {"another key", stranger_->sign(program_), program_, "signature was made with another key (key id "},
      {"bytes changed after signing", good, program_ + "!", "signature verification failed"},
      {"changed trusted comment", changed_comment, program_, "trusted comment signature verification failed"},
      {"not a signature", "hello", program_, "malformed signature: "},
  };
  for (const auto& c : cases) {
    // The offer is always newer and its download always answers 200, so nothing but the signature
    // can stop the install.
    offer("0.2.0", c.signature);
    peer_.route("/download/orvaneos", respond(200, c.served));
    const auto r = install();
    ASSERT_TRUE(r.answered()) << c.name;
    // Only the start is compared, because some messages go on with details such as the key id.
    EXPECT_TRUE(r.error().starts_with(c.error)) << c.name << ": " << r.error();
  }
  expect_untouched();
}

TEST_F(UpdateTest, UnreadableManifestsNameWhatIsWrong) {
  const std::string url = peer_.url("/download/orvaneos");
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {"<html>", "The update manifest is not valid JSON: "},
      {"[]", "The update manifest is not a JSON object."},
      {R"({"url":"u","signature":"s"})", "The update manifest has no `version`."},
      {R"({"version":2,"url":"u","signature":"s"})", "The update manifest's `version` is not a string."},
      {R"({"version":"v1.0","url":"u","signature":"s"})",
       "The update manifest's version \"v1.0\" is not a semantic version: "},
      {R"({"version":"1.0.0","notes":5,"url":"u","signature":"s"})", "The update manifest's `notes` is not a string."},
      {R"({"version":"1.0.0"})", "The update manifest has no download for platform " + kOwn + "."},
      {R"({"version":"1.0.0","platforms":{")" + kOther + R"(":{"url":"u","signature":"s"}}})",
       "The update manifest has no download for platform " + kOwn + "."},
      {R"({"version":"1.0.0","platforms":{")" + kOwn + R"(":{"url":"u"}}})",
       "The update manifest has no `signature` for platform " + kOwn + "."},
      {R"({"version":"1.0.0","platforms":{")" + kOwn + R"(":{"signature":"s"}}})",
       "The update manifest has no `url` for platform " + kOwn + "."},
      {R"({"version":"1.0.0","signature":"s"})", "The update manifest has no `url`."},
      {R"({"version":"1.0.0","platforms":[]})", "The update manifest's `platforms` is not an object."},
  };
  for (const auto& c : cases) {
    peer_.route("/updater/latest.json", respond(200, c.body));
    // Both commands must fail with the same message, so a mistake in the manifest reads the same
    // whether the user checks or installs.
    for (auto r : {check(), install()}) {
      ASSERT_TRUE(r.answered() && !r.ok()) << c.body;
      EXPECT_TRUE(r.error().starts_with(c.error)) << c.body << " -> " << r.error();
    }
  }
  // A bad manifest is refused before any download is requested.
  EXPECT_EQ(downloads(), 0u);
  expect_untouched();
}

TEST_F(UpdateTest, ServerFailuresRejectWithTheirCause) {
  peer_.route("/updater/latest.json", respond(503, "down for maintenance"));
  auto r = check();
  EXPECT_EQ(r.error(),
            "The update server answered " + ts_.config.update_endpoint + " with status 503 Service Unavailable.");

  // The reply comes after 3 s against a limit of 200 ms, so the request runs out of time before
  // the manifest arrives.
  peer_.route("/updater/latest.json", respond(200, "{}").after(3s));
  limits_.manifest = 200ms;
  r = check();
  EXPECT_TRUE(r.error().starts_with("Couldn't fetch the update manifest from " + ts_.config.update_endpoint + ": "))
      << r.error();

  std::string down;
  {
    // The peer is destroyed at the end of this block, which leaves a well-formed loopback address
    // that nothing answers.
    test::HttpPeer gone;
    down = gone.url("/updater/latest.json");
  }
  ts_.config.update_endpoint = down;
  for (auto result : {check(), install()}) {
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().starts_with("Couldn't fetch the update manifest from " + down + ": ")) << result.error();
  }
  expect_untouched();
}

TEST_F(UpdateTest, ConfigurationErrorsReject) {
  offer("0.2.0", maker_->sign(program_));
  // The spaces make this invalid base64, so decoding fails before the key's content is looked at.
  ts_.config.update_pubkey = "not a key";
  EXPECT_EQ(check().error(), "The update public key is not usable: malformed public key: not base64");

  // Puts the good key back so that the next error can only come from the address.
  ts_.config.update_pubkey = maker_->public_key_base64();
  ts_.config.update_endpoint = "http://updates.orvaneos.example/updater/latest.json";
  EXPECT_EQ(check().error(),
            "The update manifest address is not usable: only https addresses are allowed: "
            "http://updates.orvaneos.example/updater/latest.json");
  // Both settings are checked before any connection is made, even though a valid offer was waiting
  // on the peer.
  EXPECT_TRUE(peer_.requests().empty());
}

TEST_F(UpdateTest, PlainHttpDownloadOffLoopbackIsRefused) {
  // Version and signature are good, so only the address can cause the refusal. Plain HTTP is
  // accepted on loopback alone, even in builds that allow it there.
  Json m = {{"version", "1.0.0"},
            {"url", "http://downloads.orvaneos.example/orvaneos"},
            {"signature", base64(maker_->sign(program_))}};
  peer_.route("/updater/latest.json", respond(200, m.dump()));
  EXPECT_EQ(install().error(),
            "The update download address is not usable: only https addresses are allowed: "
            "http://downloads.orvaneos.example/orvaneos");
  expect_untouched();
}

TEST_F(UpdateTest, HandlersUseTheConfiguredEndpoint) {
  offer("0.1.0", maker_->sign(program_));
  // Goes through the command by name, not the helper functions. The null answer means that the
  // manifest at the configured endpoint was fetched and its 0.1.0 judged older.
  const auto r = ts_.call("check_update");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r.value().is_null());
  EXPECT_EQ(ts_.call("install_update").error(), "No update available.");
}

// A copy a system package installed: the package artefact is fetched from its
// own manifest entry, and only verified bytes reach the system's installer.
class RecordingInstallation : public Installation {
 public:
  bool packaged() const override { return true; }
  std::string package_platform() const override { return platform; }
  Status install_package(std::string_view bytes, std::string_view signature) override {
    // Recorded before the refusal is considered, so a package the installer turns down still
    // appears in installed.
    installed.emplace_back(bytes);
    signatures.emplace_back(signature);
    // An empty refusal means success; any other text becomes the error.
    return refusal.empty() ? ok_status() : Status(Error{refusal});
  }
  std::string platform = "linux-x86_64-deb";
  std::vector<std::string> installed;
  std::vector<std::string> signatures;
  std::string refusal;
  bool restarts_program = false;
  bool installer_restarts_program() const override { return restarts_program; }
};

TEST_F(UpdateTest, PackagedCopiesInstallTheSignedPackageAndRestart) {
  // The content only has to match its signature, as the recording installer never opens it.
  const std::string package = "!<arch>\ndebian-binary";
  const std::string signature = base64(maker_->sign(package));
  // Holds both the plain program's entry and the package's, each validly signed, so picking the
  // wrong one would show in the recorded bytes and the download path.
  Json m = {{"version", "0.2.0"},
            {"platforms",
             {{kOwn, {{"url", peer_.url("/download/orvaneos")}, {"signature", base64(maker_->sign(program_))}}},
              {"linux-x86_64-deb", {{"url", peer_.url("/download/orvaneos.deb")}, {"signature", signature}}}}}};
  peer_.route("/updater/latest.json", respond(200, m.dump()));
  peer_.route("/download/orvaneos.deb", respond(200, package));
  RecordingInstallation installation;
  // The services keep plain pointers to objects owned by the test, so these must live through
  // every call below.
  ts_.services.installation = &installation;
  ts_.services.app = &app_;

  // Only the package's entry counts for a packaged copy, also when asked what is offered.
  const auto checked = ts_.call("check_update");
  ASSERT_TRUE(checked.ok()) << checked.error();
  EXPECT_EQ(checked.value().dump(), R"({"version":"0.2.0","current":"0.1.2","notes":null})");
  // The manifest has no rpm entry. The error shows that a packaged copy does not fall back to the
  // plain program's download.
  installation.platform = "linux-x86_64-rpm";
  EXPECT_EQ(ts_.call("check_update").error(), "The update manifest has no download for platform linux-x86_64-rpm.");
  installation.platform = "linux-x86_64-deb";

  const auto r = ts_.call("install_update");
  EXPECT_FALSE(r.answered()) << (r.ok() ? r.value().dump() : r.error());
  EXPECT_EQ(installation.installed, std::vector<std::string>{package});
  // The installer receives the signature as it stands in the manifest, still in base64.
  EXPECT_EQ(installation.signatures, std::vector<std::string>{signature});
  EXPECT_EQ(app_.restarts, 1);
  EXPECT_EQ(app_.quits, 0);
  // Two check_update calls came before the install, so a count of one shows that checking
  // downloads nothing.
  EXPECT_EQ(downloads(), 1u);
  EXPECT_EQ(peer_.requests().back().path, "/download/orvaneos.deb");
  // The executable is never replaced file by file.
  EXPECT_NE(test::read_text(ts_.services.paths.executable), package);
}

// An installer that waits for this process and starts the new version itself
// (the Windows one) must find the program gone, not restarted.
TEST_F(UpdateTest, PackagedCopiesQuitWhenTheInstallerRestartsTheProgram) {
  const std::string package = "MZ setup";
  Json m = {{"version", "0.2.0"},
            {"platforms",
             {{"linux-x86_64-deb",
               {{"url", peer_.url("/download/setup.exe")}, {"signature", base64(maker_->sign(package))}}}}}};
  peer_.route("/updater/latest.json", respond(200, m.dump()));
  peer_.route("/download/setup.exe", respond(200, package));
  RecordingInstallation installation;
  // Selects quitting over restarting after a successful install.
  installation.restarts_program = true;
  ts_.services.installation = &installation;
  ts_.services.app = &app_;

  const auto r = ts_.call("install_update");
  EXPECT_FALSE(r.answered()) << (r.ok() ? r.value().dump() : r.error());
  EXPECT_EQ(installation.installed, std::vector<std::string>{package});
  EXPECT_EQ(app_.quits, 1);
  EXPECT_EQ(app_.restarts, 0);

  // The same signed package is offered again, but now the installer refuses it. The count of quits
  // stays at 1, so the program keeps running when no installer has taken over.
  installation.refusal = "The installer could not be started: access denied";
  EXPECT_EQ(ts_.call("install_update").error(), installation.refusal);
  EXPECT_EQ(app_.quits, 1);
}

TEST_F(UpdateTest, PackagedCopiesRefuseWhatTheInstallerOrTheSignatureRefuses) {
  const std::string package = "!<arch>\ndebian-binary";
  // Served and signed bytes are separate arguments, so a case can break the match between them or
  // change the signer without touching the rest.
  auto offer_package = [&](const std::string& served, const std::string& signed_bytes, const test::MinisignKey& by) {
    Json m = {{"version", "0.2.0"},
              {"platforms",
               {{"linux-x86_64-deb",
                 {{"url", peer_.url("/download/orvaneos.deb")}, {"signature", base64(by.sign(signed_bytes))}}}}}};
    peer_.route("/updater/latest.json", respond(200, m.dump()));
    peer_.route("/download/orvaneos.deb", respond(200, served));
  };
  RecordingInstallation installation;
  ts_.services.installation = &installation;
  ts_.services.app = &app_;

  offer_package(package + "x", package, *maker_);
  EXPECT_EQ(ts_.call("install_update").error(), "signature verification failed");
  offer_package(package, package, *stranger_);
  EXPECT_TRUE(ts_.call("install_update").error().starts_with("signature was made with another key"));
  // Checked before the accepted signature below, while the list must still be empty: verification
  // comes before the installer is called.
  EXPECT_TRUE(installation.installed.empty()) << "unverified bytes reached the installer";

  offer_package(package, package, *maker_);
  installation.refusal = "Administrator rights to install the update were not given, so nothing was changed.";
  EXPECT_EQ(ts_.call("install_update").error(), installation.refusal);
  // This time the signature passed and the package reached the installer, which then refused it.
  // The single entry comes from this call.
  EXPECT_EQ(installation.installed.size(), 1u);
  EXPECT_EQ(app_.restarts, 0);

  // A manifest with no package entry offers nothing a packaged copy can take.
  offer("0.2.0", maker_->sign(program_));
  // offer() writes only entries for plain program downloads, so the lookup for the deb platform
  // finds nothing.
  const std::string no_entry = ts_.call("install_update").error();
  EXPECT_NE(no_entry.find("has no download for platform linux-x86_64-deb"), std::string::npos) << no_entry;
}

// Installing over a file: the new bytes land beside it and replace it in one step.
TEST(UpdateInstall, ReplacesTheTargetOrLeavesItAlone) {
  test::TempDir dir;
  const auto target = dir.path() / "orvaneos";
  test::write_text(target, "old");
  // The target already exists here, so this covers replacing a file, not just creating one.
  ASSERT_TRUE(update::install_executable("new", target).ok());
  EXPECT_EQ(test::read_text(target), "new");

  // A target that cannot be replaced (a non-empty folder): rename fails.
  // Windows refuses to move a file over a folder as it refuses access.
  const auto folder = dir.path() / "busy";
  // The file inside matters: it shows below that the failed install did not clear the folder to
  // make room.
  std::filesystem::create_directories(folder);
  test::write_text(folder / "inside", "keep");
  auto failed = update::install_executable("new", folder);
  ASSERT_FALSE(failed.ok());
  // The expected reason depends on the system: system_text is given the POSIX error and the
  // Windows one for the same failure.
  EXPECT_EQ(failed.error(), "Couldn't put the update in place of " + files::utf8_of(folder) + ": " +
                                test::system_text(EISDIR, 5 /* ERROR_ACCESS_DENIED */));
  EXPECT_EQ(test::read_text(folder / "inside"), "keep");

  // A target in a folder that does not exist, named beyond ASCII: the new
  // file cannot be written, and the error names the folder in UTF-8.
  const auto missing = dir.path() / std::filesystem::path(u8"d\u00e9j\u00e0") / "orvaneos";
  failed = update::install_executable("new", missing);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Couldn't write the update next to " + files::utf8_of(missing) + ": " +
                                test::system_text(ENOENT, 3 /* ERROR_PATH_NOT_FOUND */));
  // Looks for the raw UTF-8 bytes of the accented letters, so a path converted through another
  // encoding fails even if the rest of the message matches.
  EXPECT_NE(failed.error().find("d\xc3\xa9j\xc3\xa0"), std::string::npos) << failed.error();

  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    names.push_back(files::utf8_of(e.path().filename()));
  // directory_iterator gives entries in no fixed order, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  // Covers all three installs at once. The missing folder must not appear either, so a failed
  // install does not create it.
  EXPECT_EQ(names, (std::vector<std::string>{"busy", "orvaneos"})) << "no temporary file may be left";
}

// The Linux back end's.
#ifndef _WIN32
TEST(UpdateInstall, FindsTheRunningExecutable) {
  const auto exe = posix::running_executable();
  ASSERT_TRUE(exe.ok()) << exe.error();
  // The running program is this test binary, so renaming its build target means changing this name
  // too.
  EXPECT_EQ(exe->filename(), "update_commands_test");
  // A second install after the first replaced the file still targets the same path.
  EXPECT_EQ(posix::executable_from_link("/opt/orvaneos/orvaneos (deleted)"), "/opt/orvaneos/orvaneos");
  // A path without the suffix Linux adds for a replaced file comes back unchanged.
  EXPECT_EQ(posix::executable_from_link("/opt/orvaneos/orvaneos"), "/opt/orvaneos/orvaneos");
}
#endif

}  // namespace
}  // namespace orv
