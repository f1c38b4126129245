#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "signing.h"
#include "support/temp_dir.h"
#include "updates/package_installer.h"

namespace ostrel::updates {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_ok;
using testing::write_file;

void write_executable(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  write_file(path, bytes);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

// The tree of files below `root`, relative path → content ("->target" for links).
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = entry.path().lexically_relative(root).string();
    if (entry.is_symlink()) {
      out[relative] = "->" + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      out[relative] = read_file(entry.path());
    }
  }
  return out;
}

class ArchiveInstallerTest : public ::testing::Test {
 protected:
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
    const fs::path out = temp / "package.tar.gz";
    run_ok({"tar", "-czf", out.string(), "-C", dir.string(), top});
    return read_file(out);
  }
  // The release's files as the packaging lays them out.
  fs::path release_tree() {
    const fs::path dir = temp / "release";
    write_executable(dir / "ostrel/bin/ostrel", "new program");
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
  const auto installed = installer->install(package);
  ASSERT_TRUE(installed) << installed.error().text;

  EXPECT_EQ(tree(root), (std::map<std::string, std::string>{
                            {"bin/ostrel", "new program"},
                            {"share/applications/ru.ostrel.desktop.desktop", "new entry"},
                            {"share/icons/hicolor/48x48/apps/ru.ostrel.desktop.png", "icon"},
                            {"share/notes.txt", "left alone"},
                        }));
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
  fs::create_symlink("/etc/passwd", with_link / "ostrel/share/passwd");
  const fs::path two_tops = temp / "two";
  write_executable(two_tops / "a/bin/ostrel", "new program");
  write_executable(two_tops / "b/bin/ostrel", "new program");

  struct Case {
    const char* what;
    std::string package;
    std::string error;
  };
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
    const auto installed = archive_installer(root / "bin/ostrel")->install(c.package);
    ASSERT_FALSE(installed) << c.what;
    EXPECT_TRUE(installed.error().text.starts_with(c.error))
        << c.what << ": " << installed.error().text;
    EXPECT_EQ(tree(root), before) << c.what;
    EXPECT_FALSE(fs::exists(root / ".ostrel-update")) << c.what;
  }
  EXPECT_TRUE(fs::exists(release));
}

TEST_F(ArchiveInstallerTest, AProgramNotRunFromAnUnpackedArchiveIsNotReplaced) {
  write_executable(temp / "build/ostrel", "built program");
  const auto installed =
      archive_installer(temp / "build/ostrel")->install(archive_of(release_tree()));
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().text, "программа " + (temp / "build/ostrel").string() +
                                        " запущена не из распакованного архива");
  EXPECT_EQ(read_file(temp / "build/ostrel"), "built program");
}

// Runs nothing; remembers the command and the package file it names.
class RecordingAdmin final : public AdminRunner {
 public:
  Result<void> run(const std::vector<std::string>& argv) override {
    commands.push_back(argv);
    package_seen = read_file(argv.back());
    if (refusal) return fail(*refusal);
    return {};
  }
  std::vector<std::vector<std::string>> commands;
  std::string package_seen;
  std::optional<std::string> refusal;
};

TEST(DebInstallerTest, ThePackageManagerInstallsTheFileWithAdministratorRights) {
  ostrel::testing::TempDir temp;
  auto admin = std::make_shared<RecordingAdmin>();
  auto installer = deb_installer("/usr/bin/ostrel", temp / "update", admin);
  EXPECT_EQ(installer->kind(), "deb");
  const std::string package = "!<arch>\ndebian-binary   1.0";
  ASSERT_TRUE(installer->install(package));
  const std::string file = (temp / "update/ostrel-update.deb").string();
  ASSERT_EQ(admin->commands.size(), 1u);
  EXPECT_EQ(admin->commands[0], (std::vector<std::string>{"/usr/bin/apt-get", "install", "--yes",
                                                          "--no-remove", file}));
  EXPECT_EQ(admin->package_seen, package);
  EXPECT_FALSE(fs::exists(file)) << "the package stays after it was installed";

  admin->refusal = "установка отменена: права администратора не получены";
  EXPECT_EQ(installer->install(package).error().text, *admin->refusal);
  EXPECT_FALSE(fs::exists(file));

  EXPECT_EQ(installer->install("\x1f\x8b archive").error().text,
            "пакет не подходит: программа установлена из пакета .deb");
  EXPECT_EQ(admin->commands.size(), 2u);
}

TEST(DebInstallerTest, PkexecsAnswersBecomeReasons) {
  ostrel::testing::TempDir temp;
  // A stand-in for pkexec that reports what it was asked and exits with the code it is told.
  write_executable(temp / "bin/pkexec", "#!/bin/sh\necho \"asked: $*\" >&2\nexit $(cat " +
                                            (temp / "code").string() + ")\n");
  const std::string path = std::getenv("PATH");
  setenv("PATH", ((temp / "bin").string() + ":" + path).c_str(), 1);
  struct Case {
    const char* code;
    std::string error;
  };
  const Case cases[] = {
      {"0", ""},
      {"126", "установка отменена: права администратора не получены"},
      {"127", "нет прав администратора для установки: asked: /usr/bin/apt-get install x.deb"},
      {"100", "/usr/bin/apt-get завершился с кодом 100: asked: /usr/bin/apt-get install x.deb"},
  };
  for (const Case& c : cases) {
    write_file(temp / "code", c.code);
    const auto ran = PkexecRunner().run({"/usr/bin/apt-get", "install", "x.deb"});
    EXPECT_EQ(ran ? "" : ran.error().text, c.error) << c.code;
  }
  setenv("PATH", path.c_str(), 1);
}

TEST(InstallerChoiceTest, TheDebInstallerOnlyWhenThePackageListsThisProgram) {
  ostrel::testing::TempDir temp;
  const fs::path info = temp / "dpkg-info";
  fs::create_directories(info);
  EXPECT_EQ(installer_for_this_program("ostrel", temp / "work", info)->kind(), "archive");
  write_file(info / "ostrel.list", "/.\n/usr\n/usr/bin\n/usr/bin/ostrel-other\n");
  EXPECT_EQ(installer_for_this_program("ostrel", temp / "work", info)->kind(), "archive");
  write_file(info / "ostrel.list", "/.\n/usr/bin\n" + running_program().string() + "\n");
  EXPECT_EQ(installer_for_this_program("ostrel", temp / "work", info)->kind(), "deb");
  EXPECT_EQ(installer_for_this_program("other", temp / "work", info)->kind(), "archive");
}

}  // namespace
}  // namespace ostrel::updates
