/*
 * Tests the two ways a verified package gets installed: in place over an unpacked .tar.gz
 * installation, and through the package manager for a .deb installation, run by an administrator
 * runner. The archive tests build an old installation under a temporary root in SetUp, pack a
 * release tree with tar, hand it over as a VerifiedPackage naming 0.5.0, and compare the whole
 * file tree before and after, so a refused package must leave every file as it was and no
 * .ostrel-update folder behind. The deb tests use AdminRunner doubles that record or directly run
 * commands, a fake pkexec placed first on PATH, and a fake dpkg info folder for choosing the
 * installer.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include <fmt/format.h>

#include "base/program_layout.h"
#include "base/sha256.h"
#include "signing.h"
#include "support/temp_dir.h"
#include "updates/package_installer.h"
#include "updates/run_program.h"

namespace ostrel::updates {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_ok;
using testing::write_file;

// Parent folders are made first, so a path several levels deep works; the mode lets everyone read
// and run the file but only the owner write it, as an installed program has.
void write_executable(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  write_file(path, bytes);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

// The tree of files below `root`, relative path → content ("->target" for links).
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  // Folders themselves add no entry, so two trees compare equal by their files and links alone,
  // and an empty leftover folder does not show up.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Keys are relative to root, such as "bin/ostrel", so trees under different roots can be
    // compared.
    const std::string relative = entry.path().lexically_relative(root).string();
    // Checked before is_regular_file, which follows the link: a link to a file is recorded by its
    // target path, not by the target's content.
    if (entry.is_symlink()) {
      out[relative] = "->" + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      out[relative] = read_file(entry.path());
    }
  }
  return out;
}

// What the release's program answers to --version, as the real one does.
const std::string kNewProgram = "#!/bin/sh\necho 'Ostrel 0.5.0'\n";

// `package` as the installer gets it once its signature named release 0.5.0.
VerifiedPackage verified(const fs::path& dir, const std::string& package) {
  // The installers take the package from this file's path; the hash is of exactly these bytes, so
  // the deb test can later rewrite the file to make it differ from what was checked.
  const fs::path file = dir / "downloaded.package";
  write_file(file, package);
  return VerifiedPackage{file, "0.5.0", sha256_hex(package)};
}

// Every test gets its own TempDir, and the installer is always created for root/bin/ostrel, the
// program of the old installation that SetUp lays out.
class ArchiveInstallerTest : public ::testing::Test {
 protected:
  // A new installer for each call, so nothing carries over from one case of a test to the next.
  Result<void> install(const std::string& package) {
    return archive_installer(root / "bin/ostrel")->install(verified(temp.path(), package));
  }
  // A runnable old program, its menu entry, and notes.txt, which the release does not contain and
  // which must survive an update.
  void SetUp() override {
    write_executable(root / "bin/ostrel", "old program");
    write_file_in(root, "share/applications/ru.ostrel.desktop.desktop", "old entry");
    write_file_in(root, "share/notes.txt", "left alone");
  }
  static void write_file_in(const fs::path& root, const std::string& relative,
                            const std::string& bytes) {
    fs::create_directories((root / relative).parent_path());
    write_file(root / relative, bytes);
  }
  // A .tar.gz of the folder `top` below `dir`.
  std::string archive_of(const fs::path& dir, const std::string& top = "ostrel") {
    // The output path is the same on every call and is overwritten; the bytes are read back at
    // once, so a later call does not change a package already returned.
    const fs::path out = temp / "package.tar.gz";
    run_ok({"tar", "-czf", out.string(), "-C", dir.string(), top});
    return read_file(out);
  }
  // The release's files as the packaging lays them out.
  fs::path release_tree() {
    // The folder is the same on every call, and these files are written over the previous ones,
    // which lets the cannot-run test put a different program into a new release for each case.
    const fs::path dir = temp / "release";
    write_executable(dir / "ostrel/bin/ostrel", kNewProgram);
    write_file_in(dir, "ostrel/share/applications/ru.ostrel.desktop.desktop", "new entry");
    write_file_in(dir, "ostrel/share/icons/hicolor/48x48/apps/ru.ostrel.desktop.png", "icon");
    return dir;
  }

  ostrel::testing::TempDir temp;
  const fs::path root = temp / "apps/ostrel";
};

TEST_F(ArchiveInstallerTest, TheProgramsFilesAreReplacedInPlaceAndNothingIsLeftBeside) {
  const std::string package = archive_of(release_tree());
  fs::create_directories(root / ".ostrel-update/files/junk");  // a killed install's leftovers
  auto installer = archive_installer(root / "bin/ostrel");
  EXPECT_EQ(installer->kind(), "archive");
  EXPECT_FALSE(installer->asks_for_administrator());
  const auto installed = installer->install(verified(temp.path(), package));
  ASSERT_TRUE(installed) << installed.error().text;

  // The old program is kept beside until the new one has started.
  bool old_kept = false;
  // Any file anywhere below .ostrel-update holding the old bytes counts, whatever name it was
  // given there.
  for (const auto& [path, bytes] : tree(root / ".ostrel-update")) {
    old_kept = old_kept || bytes == "old program";
  }
  EXPECT_TRUE(old_kept);
  // The tree is compared only after this call, which must remove the old program just found beside
  // the new one.
  remove_archive_leftovers(root / "bin/ostrel");
  // notes.txt, absent from the release, stays; the icon folder, absent from the old installation,
  // is added.
  EXPECT_EQ(tree(root), (std::map<std::string, std::string>{
                            {"bin/ostrel", kNewProgram},
                            {"share/applications/ru.ostrel.desktop.desktop", "new entry"},
                            {"share/icons/hicolor/48x48/apps/ru.ostrel.desktop.png", "icon"},
                            {"share/notes.txt", "left alone"},
                        }));
  // The new program must still be runnable after unpacking.
  EXPECT_EQ(fs::status(root / "bin/ostrel").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
}

TEST_F(ArchiveInstallerTest, APackageThatDoesNotFitChangesNothing) {
  const fs::path release = release_tree();
  const fs::path without_program = temp / "without";
  write_file_in(without_program, "ostrel/share/notes.txt", "new notes");
  const fs::path with_link = temp / "with-link";
  write_executable(with_link / "ostrel/bin/ostrel", "new program");
  write_file_in(with_link, "ostrel/share/notes.txt", "new notes");
  // A link pointing out of the program folder; the expected error names it by its path inside the
  // top folder.
  fs::create_symlink("/etc/passwd", with_link / "ostrel/share/passwd");
  const fs::path two_tops = temp / "two";
  // Packed below with top ".", so the archive holds a and b side by side instead of a single
  // program folder.
  write_executable(two_tops / "a/bin/ostrel", "new program");
  write_executable(two_tops / "b/bin/ostrel", "new program");

  struct Case {
    const char* what;
    std::string package;
    std::string error;
  };
  // Errors are matched only by their start: the broken-archive text ends in ": " and what follows
  // comes from the unpacking.
  const Case cases[] = {
      {"not an archive", "!<arch>\ndebian-binary   ",
       "пакет не подходит: программа работает из архива .tar.gz"},
      {"a broken archive", std::string("\x1f\x8b") + "broken", "архив не распаковывается: "},
      {"no program", archive_of(without_program), "в архиве нет программы bin/ostrel"},
      {"a link", archive_of(with_link), "в архиве есть ссылка или особый файл: share/passwd"},
      {"two folders", archive_of(two_tops, "."), "в архиве должна быть одна папка программы"},
  };
  const auto before = tree(root);
  for (const Case& c : cases) {
    const auto installed = install(c.package);
    ASSERT_FALSE(installed) << c.what;
    EXPECT_TRUE(installed.error().text.starts_with(c.error))
        << c.what << ": " << installed.error().text;
    // A rejected package also leaves no staging folder behind.
    EXPECT_EQ(tree(root), before) << c.what;
    EXPECT_FALSE(fs::exists(root / ".ostrel-update")) << c.what;
  }
  EXPECT_TRUE(fs::exists(release));
}

TEST_F(ArchiveInstallerTest, AReleaseWhoseProgramCannotRunHereChangesNothing) {
  // The header of a program for another processor (aarch64).
  std::string other_processor(
      "\x7f"
      "ELF\x02\x01\x01",
      7);
  // Zeros after the first seven bytes, then the three bytes below set.
  other_processor.resize(64, '\0');
  other_processor[16] = 2;
  other_processor[18] = static_cast<char>(183);
  other_processor[20] = 1;
  struct Case {
    const char* what;
    std::string program;
  };
  // The program cannot be loaded here, is no program at all, reports 0.3.0 while the package was
  // checked as 0.5.0, or exits with code 1; every case must fail with the same prefix and change
  // nothing.
  const Case cases[] = {
      {"another processor", other_processor},
      {"not a program", "new program"},
      {"another version", "#!/bin/sh\necho 'Ostrel 0.3.0'\n"},
      {"a program that fails", "#!/bin/sh\nexit 1\n"},
  };
  const auto before = tree(root);
  for (const Case& c : cases) {
    // A new release tree per case; write_executable then puts the case's bytes in place of
    // kNewProgram with a runnable mode.
    const fs::path release = release_tree();
    write_executable(release / "ostrel/bin/ostrel", c.program);
    const auto installed = install(archive_of(release));
    ASSERT_FALSE(installed) << c.what;
    EXPECT_TRUE(installed.error().text.starts_with("новая программа ")) << installed.error().text;
    EXPECT_EQ(tree(root), before) << c.what;
    EXPECT_FALSE(fs::exists(root / ".ostrel-update")) << c.what;
  }
}

TEST_F(ArchiveInstallerTest, UnpackedFilesLoseSetIdAndWritingByOthers) {
  const fs::path release = release_tree();
  // Set-uid, set-gid and write access for everyone on the program, and a folder and a file
  // writable by group and others.
  fs::permissions(release / "ostrel/bin/ostrel",
                  fs::perms::all | fs::perms::set_uid | fs::perms::set_gid);
  fs::permissions(release / "ostrel/share", fs::perms::all);
  fs::permissions(release / "ostrel/share/applications/ru.ostrel.desktop.desktop",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write |
                      fs::perms::others_write);
  const auto installed = install(archive_of(release));
  ASSERT_TRUE(installed) << installed.error().text;
  // Folders are checked as well as files.
  for (const char* file : {"bin", "bin/ostrel", "share", "share/applications",
                           "share/applications/ru.ostrel.desktop.desktop"}) {
    const fs::perms perms = fs::status(root / file).permissions();
    EXPECT_EQ(perms & (fs::perms::set_uid | fs::perms::set_gid | fs::perms::group_write |
                       fs::perms::others_write),
              fs::perms::none)
        << file;
  }
  // Removing those bits must not take away the owner's right to run the program.
  EXPECT_EQ(fs::status(root / "bin/ostrel").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
}

TEST_F(ArchiveInstallerTest, WhenTheNewProgramCannotBeStartedTheOldInstallationComesBack) {
  auto installer = archive_installer(root / "bin/ostrel");
  const auto before = tree(root);
  ASSERT_TRUE(installer->install(verified(temp.path(), archive_of(release_tree()))));
  EXPECT_EQ(read_file(root / "bin/ostrel"), kNewProgram);
  // Broken between the installation and the restart. (Neither program could replace this
  // test's process: the new one may not be run, the old one is no program.)
  fs::permissions(root / "bin/ostrel", fs::perms::owner_read);
  // Restarting needs the new program to run, which it no longer can; the failure must bring back
  // the installation as it was before install.
  const auto restarted = installer->restart();
  ASSERT_FALSE(restarted);
  // Equal to the snapshot taken before install: the old program and entry are back and the
  // release's icon is gone.
  EXPECT_EQ(tree(root), before);
  EXPECT_FALSE(fs::exists(root / ".ostrel-update"));
}

TEST_F(ArchiveInstallerTest, AProgramNotRunFromAnUnpackedArchiveIsNotReplaced) {
  // A program with no unpacked-archive layout around it: the install must be refused and the file
  // left as built.
  write_executable(temp / "build/ostrel", "built program");
  const auto installed = archive_installer(temp / "build/ostrel")
                             ->install(verified(temp.path(), archive_of(release_tree())));
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().text, "программа " + (temp / "build/ostrel").string() +
                                        " запущена не из распакованного архива");
  EXPECT_EQ(read_file(temp / "build/ostrel"), "built program");
}

// Runs nothing; remembers the commands.
class RecordingAdmin final : public AdminRunner {
 public:
  // The command is recorded before the refusal check, so refused calls are counted too; while
  // refusal is set, every call fails with exactly that text.
  Result<void> run(const std::vector<std::string>& argv) override {
    commands.push_back(argv);
    if (refusal) return fail(*refusal);
    return {};
  }
  std::vector<std::vector<std::string>> commands;
  std::optional<std::string> refusal;
};

// Runs the command as this process's user, as pkexec would as the administrator's; `before`
// first (the user's own program acting between the check and the privileged step).
class DirectAdmin final : public AdminRunner {
 public:
  Result<void> run(const std::vector<std::string>& argv) override {
    if (before) before();
    const ProgramExit exit = TRY(run_program(argv));
    // A non-zero exit becomes a failure with the code and the program's last error line, which the
    // swap test matches as code 3.
    if (exit.code != 0) return fail(fmt::format("код {}: {}", exit.code, exit.last_error_line));
    return {};
  }
  std::function<void()> before;
};

TEST(DebInstallerTest, TheAdministratorIsAskedToCopyCheckAndInstall) {
  ostrel::testing::TempDir temp;
  auto admin = std::make_shared<RecordingAdmin>();
  auto installer = deb_installer("/usr/bin/ostrel", admin);
  EXPECT_EQ(installer->kind(), "deb");
  EXPECT_TRUE(installer->asks_for_administrator());
  const std::string package = "!<arch>\ndebian-binary   1.0";
  const VerifiedPackage checked = verified(temp.path(), package);
  ASSERT_TRUE(installer->install(checked));
  // One administrator command does the copying, checking and installing, so the administrator is
  // asked once per install.
  ASSERT_EQ(admin->commands.size(), 1u);
  const auto& command = admin->commands[0];
  // /bin/sh -c STEP NAME PRIVATE-PARENT FILE SHA256 PACKAGE-MANAGER…
  ASSERT_EQ(command.size(), 11u);
  // Default DebSteps give /var/cache as the private parent and apt-get install --yes --no-remove
  // as the package manager, as the slice below spells out.
  EXPECT_EQ(command, deb_install_command(checked, DebSteps{}));
  // Elements 2 and 3, the step script and its name, are left out of the slice comparisons.
  EXPECT_EQ(std::vector<std::string>(command.begin(), command.begin() + 2),
            (std::vector<std::string>{"/bin/sh", "-c"}));
  EXPECT_EQ(std::vector<std::string>(command.begin() + 4, command.end()),
            (std::vector<std::string>{"/var/cache", checked.file.string(), sha256_hex(package),
                                      "/usr/bin/apt-get", "install", "--yes", "--no-remove"}));

  admin->refusal = "установка отменена: права администратора не получены";
  EXPECT_EQ(installer->install(checked).error().text, *admin->refusal);
  // A package that is not a .deb is refused before any command runs: the count stays at two, the
  // first install and the refused one.
  EXPECT_EQ(installer->install(verified(temp.path(), "\x1f\x8b archive")).error().text,
            "пакет не подходит: программа установлена из пакета .deb");
  EXPECT_EQ(admin->commands.size(), 2u);
}

TEST(DebInstallerTest, ThePackageManagerGetsAPrivateCopyOfExactlyTheCheckedFile) {
  ostrel::testing::TempDir temp;
  const fs::path private_parent = temp / "private";
  fs::create_directories(private_parent);
  // Stands in for apt-get: keeps what it was handed and where it lay.
  const fs::path seen = temp / "seen";
  const std::string keep = "cp \"$0\" " + seen.string() +
                           " && stat -c '%a %n' \"$0\" \"${0%/*}\" > " + (temp / "modes").string();
  auto admin = std::make_shared<DirectAdmin>();
  auto installer =
      deb_installer("/usr/bin/ostrel", admin, DebSteps{private_parent, {"/bin/sh", "-c", keep}});
  const std::string package = "!<arch>\ndebian-binary   the checked release";
  const VerifiedPackage checked = verified(temp.path(), package);

  const auto installed = installer->install(checked);
  ASSERT_TRUE(installed) << installed.error().text;
  EXPECT_EQ(read_file(seen), package);
  const std::string modes = read_file(temp / "modes");
  // The copy is mode 644 inside a folder named ostrel-update.<suffix> with mode 755 under the
  // private parent.
  EXPECT_TRUE(modes.starts_with("644 " + private_parent.string() + "/ostrel-update.")) << modes;
  EXPECT_NE(modes.find("\n755 " + private_parent.string() + "/ostrel-update."), std::string::npos)
      << modes;
  // Both the copy and its folder must be gone once the step returns.
  EXPECT_TRUE(fs::is_empty(private_parent)) << "the private copy stays";

  // Swapped after the check, before the privileged step: refused, nothing installed.
  fs::remove(seen);
  // Runs inside DirectAdmin::run, after the installer's own check and before the step script, so
  // the bytes the script copies differ from the recorded hash.
  admin->before = [&] { write_file(checked.file, "!<arch>\ndebian-binary   something else"); };
  const auto swapped = installer->install(checked);
  ASSERT_FALSE(swapped);
  // Exit code 3 from the step script; the package manager never ran, so seen is absent.
  EXPECT_EQ(swapped.error().text, "код 3: пакет изменён после проверки подписи");
  EXPECT_FALSE(fs::exists(seen));
  // A refused step cleans up its private folder too.
  EXPECT_TRUE(fs::is_empty(private_parent));
}

TEST(DebInstallerTest, PkexecsAnswersBecomeReasons) {
  ostrel::testing::TempDir temp;
  // A stand-in for pkexec that reports what it was asked and exits with the code it is told.
  write_executable(temp / "bin/pkexec", "#!/bin/sh\necho \"asked: $*\" >&2\nexit $(cat " +
                                            (temp / "code").string() + ")\n");
  // Saved here and put back at the end, so the fake pkexec stays out of later tests' PATH.
  const std::string path = std::getenv("PATH");
  // The fake's folder comes first, so it is found before any pkexec on the system.
  setenv("PATH", ((temp / "bin").string() + ":" + path).c_str(), 1);
  struct Case {
    const char* code;
    std::string error;
  };
  // 0 is success, 126 a refusal, 127 no rights, and any other code a failure of the wrapped
  // program with that code; the last two also carry the fake's last stderr line.
  const Case cases[] = {
      {"0", ""},
      {"126", "установка отменена: права администратора не получены"},
      {"127", "нет прав администратора для установки: asked: /usr/bin/apt-get install x.deb"},
      {"100", "/usr/bin/apt-get завершился с кодом 100: asked: /usr/bin/apt-get install x.deb"},
  };
  for (const Case& c : cases) {
    write_file(temp / "code", c.code);
    const auto ran = PkexecRunner().run({"/usr/bin/apt-get", "install", "x.deb"});
    // Success is compared as an empty text, so a single EXPECT covers both outcomes.
    EXPECT_EQ(ran ? "" : ran.error().text, c.error) << c.code;
  }
  setenv("PATH", path.c_str(), 1);
}

TEST(InstallerChoiceTest, TheDebInstallerOnlyWhenThePackageListsThisProgram) {
  ostrel::testing::TempDir temp;
  const fs::path info = temp / "dpkg-info";
  fs::create_directories(info);
  // No list at all for ostrel, so the archive installer is chosen.
  EXPECT_EQ(installer_for_this_program("ostrel", info)->kind(), "archive");
  // A list that does not name the running launcher still gives the archive installer.
  write_file(info / "ostrel.list", "/.\n/usr\n/usr/bin\n/usr/bin/ostrel-other\n");
  EXPECT_EQ(installer_for_this_program("ostrel", info)->kind(), "archive");
  write_file(info / "ostrel.list", "/.\n/usr/bin\n" + running_launcher().string() + "\n");
  // The list names the launcher this process runs from, so the deb installer is chosen.
  EXPECT_EQ(installer_for_this_program("ostrel", info)->kind(), "deb");
  // The list is looked up by the package name passed in: "other" has none, so archive.
  EXPECT_EQ(installer_for_this_program("other", info)->kind(), "archive");
}

}  // namespace
}  // namespace ostrel::updates
