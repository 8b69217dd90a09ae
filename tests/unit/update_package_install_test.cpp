// Updating a copy the Debian package installed: how the program tells such a
// copy from a standalone one, the root helper's refusals, and how the program
// asks for administrator rights. Packages are made by the real dpkg-deb and
// signed by the real minisign tool; apt-get and pkexec are small scripts that
// record what they were given.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "../fixtures/minisign_tool.h"
#include "platform/linux/install/executable_linux.h"
#include "platform/linux/install/installation_linux.h"
#include "platform/linux/install/update_helper.h"
#include "support.h"

namespace orv {
namespace {

using test::base64;
using test::read_text;
using test::write_text;

// Files made here are run directly, which is why they need the #! line and mode 0755. An earlier
// script at the same path is replaced, so a test can swap a tool after SetUp.
void write_script(const std::filesystem::path& file, const std::string& body) {
  std::filesystem::create_directories(file.parent_path());
  write_text(file, "#!/bin/sh\n" + body + "\n");
  std::filesystem::permissions(file, std::filesystem::perms(0755));
}

// A folder that can't be opened gives an empty list, since the error goes to ec and isn't thrown;
// a check for an empty list therefore also passes where the folder was never made. The order is
// whatever the file system yields.
std::vector<std::string> entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename());
  return names;
}

// A real package of that name and version, made by dpkg-deb.
std::string make_deb(const std::filesystem::path& work, const std::string& name, const std::string& version) {
  // Name and version are part of the tree's and the package's file names, so several packages can
  // be built in one work folder without mixing.
  const auto tree = work / ("tree-" + name + "-" + version);
  std::filesystem::create_directories(tree / "DEBIAN");
  std::filesystem::create_directories(tree / "usr/bin");
  write_text(tree / "DEBIAN/control", "Package: " + name + "\nVersion: " + version +
                                          "\nArchitecture: all\nMaintainer: Test <t@example.org>\n"
                                          "Description: test package\n");
  write_text(tree / "usr/bin" / name, "#!/bin/sh\n");
  const auto deb = work / (name + "_" + version + ".deb");
  // --root-owner-group records the files as root's, so the build itself needs no root rights.
  const std::string cmd = "dpkg-deb --root-owner-group -b '" + tree.string() + "' '" + deb.string() + "' >/dev/null";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("dpkg-deb failed: " + cmd);
  return read_text(deb);
}

TEST(InstallType, APackagedCopyIsTheFileItsPackageOwnsAndNothingElse) {
  struct Case {
    const char* name;
    const char* dpkg_query_output;
    const char* executable;
    bool packaged;
  } cases[] = {
      {"the package's own file", "orvaneos: /usr/bin/orvaneos\n", "/usr/bin/orvaneos", true},
      {"with an architecture", "orvaneos:amd64: /usr/bin/orvaneos\n", "/usr/bin/orvaneos", true},
      {"one of several owners", "other, orvaneos: /usr/bin/orvaneos\n", "/usr/bin/orvaneos", true},
      {"another package's file", "other: /usr/bin/orvaneos\n", "/usr/bin/orvaneos", false},
      {"a name the package's begins with", "orvaneos-tools: /usr/bin/orvaneos\n", "/usr/bin/orvaneos", false},
      {"a copy in a user's folder", "orvaneos: /usr/bin/orvaneos\n", "/home/user/bin/orvaneos", false},
      {"a longer path", "orvaneos: /usr/bin/orvaneos-old\n", "/usr/bin/orvaneos", false},
      {"a diversion only", "diversion by other from: /usr/bin/orvaneos\n", "/usr/bin/orvaneos", false},
      {"nothing found", "", "/usr/bin/orvaneos", false},
  };
  // The output is read as owners, a colon and a path. The package must match one owner in full,
  // leaving aside an architecture such as :amd64, and the path must match in full too; a diversion
  // line names no owner.
  for (const auto& c : cases) {
    EXPECT_EQ(posix::owned_by_package(c.dpkg_query_output, c.executable, "orvaneos"), c.packaged) << c.name;
  }
  // The helper is found from the program's own place: /usr/bin leads to /usr/libexec beside it.
  // PackagedInstallTest relies on this when it builds a usr tree of its own.
  EXPECT_EQ(posix::update_helper_for("/usr/bin/orvaneos"), "/usr/libexec/orvaneos/orvaneos-install-update");
}

// The real dpkg-query of this Debian system: its own file is dpkg's, the test
// program and files of nobody's are not.
TEST(InstallType, AsksTheSystemsDpkg) {
  if (::access("/usr/bin/dpkg-query", X_OK) != 0) GTEST_SKIP() << "no dpkg here";
  EXPECT_TRUE(posix::DebianInstallation({.executable = "/usr/bin/dpkg-query", .package = "dpkg"}).packaged());
  EXPECT_FALSE(posix::DebianInstallation({.executable = "/usr/bin/dpkg-query", .package = "orvaneos"}).packaged());
  EXPECT_FALSE(
      posix::DebianInstallation({.executable = posix::running_executable().value(), .package = "dpkg"}).packaged());
  // A dpkg-query that can't be run means not packaged: the answer is false, not an error.
  EXPECT_FALSE(posix::DebianInstallation(
                   {.executable = "/usr/bin/dpkg-query", .package = "dpkg", .dpkg_query = "/nonexistent/dpkg-query"})
                   .packaged());
}

// The keys and the good package are made once for the suite, since each takes a run of an outside
// tool; folders, settings and records are new for each test. The helper's code runs in the test
// process as the current user, so no administrator rights are needed.
class UpdateHelperTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keys_ = new test::TempDir();
    std::filesystem::create_directories(keys_->path() / "maker");
    std::filesystem::create_directories(keys_->path() / "stranger");
    maker_ = new test::MinisignKey(test::MinisignKey::generate(keys_->path() / "maker"));
    stranger_ = new test::MinisignKey(test::MinisignKey::generate(keys_->path() / "stranger"));
    good_ = new std::string(make_deb(keys_->path(), "orvaneos", "99.0.0"));
  }
  static void TearDownTestSuite() {
    delete good_;
    delete maker_;
    delete stranger_;
    // keys_ goes last because the folders of both keys lie inside its temporary directory.
    delete keys_;
  }

  void SetUp() override {
    record_ = dir_.path() / "record";
    // The apt-get script only redirects into this folder, so it must exist first. The script's
    // loop leaves the last argument, the package path, in $last, and it keeps a copy because the
    // helper deletes its own before the test can look.
    std::filesystem::create_directories(record_);
    // apt-get: records its arguments, the mode of the copy's folder and the copy itself.
    write_script(dir_.path() / "bin/apt-get",
                 "for a; do last=$a; done\n"
                 "printf '%s\\n' \"$@\" > '" +
                     record_.string() +
                     "/args'\n"
                     "stat -c %a \"$(dirname \"$last\")\" > '" +
                     record_.string() +
                     "/mode'\n"
                     "cp \"$last\" '" +
                     record_.string() + "/installed.deb'");
    settings_.public_key = maker_->public_key_base64();
    settings_.package_name = "orvaneos";
    // The threshold for the version check: 99.0.0 passes, while 0.1.0 and 0.1.2 itself are
    // refused.
    settings_.installed_version = "0.1.2";
    settings_.work_root = dir_.path() / "cache";
    settings_.apt_get = dir_.path() / "bin/apt-get";
    source_ = dir_.path() / "user" / "orvaneos-update.deb";
    std::filesystem::create_directories(source_.parent_path());
  }

  Status run(const std::string& signature) { return posix::install_signed_package(settings_, source_, signature); }
  bool apt_ran() const { return std::filesystem::exists(record_ / "args"); }

  static inline test::TempDir* keys_ = nullptr;
  static inline test::MinisignKey* maker_ = nullptr;
  static inline test::MinisignKey* stranger_ = nullptr;
  static inline std::string* good_ = nullptr;

  test::TempDir dir_;
  std::filesystem::path record_;
  std::filesystem::path source_;
  posix::HelperSettings settings_;
};

TEST_F(UpdateHelperTest, InstallsAPrivateCopyOfTheSignedPackageAndRemovesIt) {
  write_text(source_, *good_);
  const auto r = run(base64(maker_->sign(*good_)));
  ASSERT_TRUE(r.ok()) << r.error();

  const std::string args = read_text(record_ / "args");
  // The rest of the folder's name after update- isn't known to the test, so only the start of the
  // argument list is compared.
  const std::string prefix = "install\n-y\n-q\n" + (settings_.work_root / "update-").string();
  EXPECT_TRUE(args.starts_with(prefix)) << args;
  EXPECT_EQ(read_text(record_ / "mode"), "700\n") << "the copy's folder must be root's alone";
  EXPECT_EQ(read_text(record_ / "installed.deb"), *good_);
  struct stat st {};
  ASSERT_EQ(::stat(settings_.work_root.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: 0700 keeps other users out of
  // the work folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(entries(settings_.work_root), std::vector<std::string>{}) << "the copy must be removed";
}

// The packages with a wrong name, an old version or unreadable content carry valid signatures from
// the maker's key. With a bad one, the refusal could come from the signature check and would prove
// nothing about the others.
TEST_F(UpdateHelperTest, RefusesWhatIsNotASignedNewerPackageOfOurs) {
  const std::string changed = make_deb(dir_.path(), "orvaneos", "99.0.1");
  const std::string other = make_deb(dir_.path(), "evil", "99.0.0");
  const std::string older = make_deb(dir_.path(), "orvaneos", "0.1.0");
  const std::string same = make_deb(dir_.path(), "orvaneos", "0.1.2");
  const std::string not_a_package = "#!/bin/sh\nrm -rf /\n";
  struct Case {
    const char* name;
    std::string served;
    std::string signature;
    std::string error;
  } cases[] = {
      {"signed with another key", *good_, base64(stranger_->sign(*good_)),
       "The update package's signature does not hold: signature was made with another key"},
      {"replaced after the program checked it", changed, base64(maker_->sign(*good_)),
       "The update package's signature does not hold: signature verification failed"},
      {"damaged signature", *good_, "AAAA", "The update package's signature does not hold"},
      {"another package", other, base64(maker_->sign(other)), "The update package is \"evil\", not orvaneos."},
      {"an older version", older, base64(maker_->sign(older)),
       "The update package's version 0.1.0 is not newer than the installed 0.1.2."},
      {"the installed version", same, base64(maker_->sign(same)),
       "The update package's version 0.1.2 is not newer than the installed 0.1.2."},
      {"no package at all", not_a_package, base64(maker_->sign(not_a_package)), "The update is not a readable package"},
  };
  for (const auto& c : cases) {
    write_text(source_, c.served);
    const auto r = run(c.signature);
    ASSERT_FALSE(r.ok()) << c.name;
    // Only the start is compared, which leaves room for further detail after it. A refusal has to
    // come before apt-get is started, and the private copy has to go on this path as well as after
    // success.
    EXPECT_TRUE(r.error().starts_with(c.error)) << c.name << ": " << r.error();
    EXPECT_FALSE(apt_ran()) << c.name;
    EXPECT_EQ(entries(settings_.work_root), std::vector<std::string>{}) << c.name << ": copy left behind";
  }
}

TEST_F(UpdateHelperTest, ASourceChangedAfterTheCopyChangesNothingInstalled) {
  write_text(source_, *good_);
  // The hook runs once the private copy exists and swaps the source for another package. The
  // signed bytes must still be what gets installed, which holds only if the source isn't read
  // again. The copy lies two levels down, in a folder of its own under work_root.
  settings_.after_copy = [&](const std::filesystem::path& copy) {
    EXPECT_EQ(copy.parent_path().parent_path(), settings_.work_root);
    write_text(source_, make_deb(dir_.path(), "evil", "99.0.0"));
  };
  const auto r = run(base64(maker_->sign(*good_)));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_text(record_ / "installed.deb"), *good_);
}

TEST_F(UpdateHelperTest, SourcesAndFoldersThatAreNotWhatTheySeemAreRefused) {
  const std::string signature = base64(maker_->sign(*good_));
  const auto real = dir_.path() / "user" / "real.deb";
  write_text(real, *good_);

  // The signature and the bytes behind the link are good, so the link itself is the reason for the
  // refusal. The text is that of ELOOP, which open gives when told not to follow a final link.
  std::filesystem::create_symlink(real, source_);
  auto r = run(signature);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Couldn't open the update package " + source_.string() + ": Too many levels of symbolic links");
  std::filesystem::remove(source_);

  std::filesystem::create_directories(source_);
  r = run(signature);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "The update package " + source_.string() + " is not a regular file.");
  std::filesystem::remove(source_);

  // A work folder someone replaced with a link to a folder of theirs.
  std::filesystem::copy_file(real, source_);
  std::filesystem::create_directories(dir_.path() / "elsewhere");
  // The real folder has to go first, since a link can't be made under a name in use. Finding
  // elsewhere empty afterwards shows that nothing was left there through the link.
  std::filesystem::remove_all(settings_.work_root);
  std::filesystem::create_directory_symlink(dir_.path() / "elsewhere", settings_.work_root);
  r = run(signature);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), settings_.work_root.string() + " is not a folder.");
  EXPECT_EQ(entries(dir_.path() / "elsewhere"), std::vector<std::string>{});
  EXPECT_FALSE(apt_ran());
}

TEST_F(UpdateHelperTest, AnAptFailureIsPassedOnAndTheCopyRemoved) {
  // Takes the place of SetUp's recording script. Its output becomes part of the error, with the
  // final line break dropped, and its exit status of 100 is what marks the install as failed.
  write_script(settings_.apt_get,
               "echo 'Reading package lists...'\necho 'E: Could not get lock /var/lib/dpkg/lock'\nexit 100");
  write_text(source_, *good_);
  const auto r = run(base64(maker_->sign(*good_)));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "apt-get could not install the update: Reading package lists...\nE: Could not get lock /var/lib/dpkg/lock");
  EXPECT_EQ(entries(settings_.work_root), std::vector<std::string>{});
}

// The program's side: the verified download handed to the helper through pkexec.
class PackagedInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto usr = dir_.path() / "usr";
    std::filesystem::create_directories(usr / "bin");
    write_text(usr / "bin/orvaneos", "program");
    // Reports its second argument, the path it was asked about, as owned by orvaneos, so
    // packaged() holds for the program file in this tree.
    write_script(dir_.path() / "bin/dpkg-query", "echo \"orvaneos: $2\"");
    helper_ = usr / "libexec/orvaneos/orvaneos-install-update";
    record_ = dir_.path() / "record";
    std::filesystem::create_directories(record_);
    std::filesystem::create_directories(dir_.path() / "run");
    set_helper("exit 0");
    // This pkexec simply becomes the command it was given, without asking or changing the user.
    set_pkexec("exec \"$@\"");
  }

  // The helper records its arguments and the package it was given.
  void set_helper(const std::string& then) {
    // Recording comes before the given ending, so both files are written even when that ending
    // exits with an error. $1 is the package's path and the signature follows it.
    write_script(helper_, "printf '%s\\n' \"$@\" > '" + record_.string() + "/args'\ncp \"$1\" '" + record_.string() +
                              "/package'\n" + then);
  }
  void set_pkexec(const std::string& body) { write_script(dir_.path() / "bin/pkexec", body); }

  Status install(bool as_root = false) {
    posix::DebianInstallation installation({.executable = dir_.path() / "usr/bin/orvaneos",
                                            .dpkg_query = dir_.path() / "bin/dpkg-query",
                                            .pkexec = dir_.path() / "bin/pkexec",
                                            .temp_root = dir_.path() / "run",
                                            .already_root = as_root});
    EXPECT_TRUE(installation.packaged());
    // Neither the bytes nor the signature is checked on this side of the hand-over, so plain text
    // will do for a package here.
    return installation.install_package("package bytes", "c2lnbmF0dXJl");
  }

  test::TempDir dir_;
  std::filesystem::path helper_;
  std::filesystem::path record_;
};

TEST_F(PackagedInstallTest, HandsTheVerifiedPackageToTheHelperThroughPkexecOrDirectlyAsRoot) {
  for (const bool as_root : {false, true}) {
    // For the root pass pkexec is swapped for one that fails, so success proves that the helper
    // was started directly. The second pass overwrites the records of the first.
    if (as_root) set_pkexec("echo 'pkexec must not run for root'; exit 1");
    const auto r = install(as_root);
    ASSERT_TRUE(r.ok()) << r.error();
    const std::string args = read_text(record_ / "args");
    EXPECT_TRUE(args.starts_with((dir_.path() / "run" / "orvaneos-update-").string())) << args;
    EXPECT_TRUE(args.ends_with("/orvaneos-update.deb\nc2lnbmF0dXJl\n")) << args;
    EXPECT_EQ(read_text(record_ / "package"), "package bytes");
    EXPECT_EQ(entries(dir_.path() / "run"), std::vector<std::string>{}) << "the download must be removed";
  }
}

TEST_F(PackagedInstallTest, RefusedRightsAndMissingPartsGiveAClearErrorAndInstallNothing) {
  const std::string refused = "Administrator rights to install the update were not given, so nothing was changed.";
  // pkexec exits with 126 when the request is dismissed and with 127 when authorisation fails;
  // both give the same sentence, with the output in brackets. Line breaks and blank lines in that
  // output turn into single spaces.
  struct Case {
    const char* name;
    std::string pkexec;  // empty: not installed
    std::string helper;  // empty: not installed
    std::string error;
  } cases[] = {
      {"request dismissed", "echo 'Error executing command as another user: Request dismissed'; exit 126", "exit 0",
       refused + " (Error executing command as another user: Request dismissed)"},
      {"not authorised",
       "echo 'Error executing command as another user: Not authorized'; echo; echo 'This incident has been reported.';"
       " exit 127",
       "exit 0",
       refused + " (Error executing command as another user: Not authorized This incident has been reported.)"},
      {"no pkexec", "", "exit 0",
       "Installing the update needs administrator rights, which the program asks for through polkit's pkexec, and "
       "pkexec is not installed (Debian package \"pkexec\")."},
      {"no helper", "exec \"$@\"", "",
       "The update helper " + helper_.string() +
           " is missing (No such file or directory); reinstalling the orvaneos package brings it back."},
      {"the helper refuses", "exec \"$@\"", "echo 'The update package is \"evil\", not orvaneos.' >&2; exit 1",
       "The update was not installed: The update package is \"evil\", not orvaneos."},
  };
  for (const auto& c : cases) {
    // Both tools are removed before each case, so an empty string leaves that one missing and
    // nothing carries over from the case before. remove doesn't mind a file that is already gone.
    std::filesystem::remove(dir_.path() / "bin/pkexec");
    std::filesystem::remove(helper_);
    if (!c.pkexec.empty()) set_pkexec(c.pkexec);
    if (!c.helper.empty()) set_helper(c.helper);
    const auto r = install();
    ASSERT_FALSE(r.ok()) << c.name;
    // The last case writes to stderr, so its expected text also shows that the helper's error
    // stream is captured and passed on, without the final line break.
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_EQ(entries(dir_.path() / "run"), std::vector<std::string>{}) << c.name << ": download left behind";
  }
}

}  // namespace
}  // namespace orv
