// Uploading and downloading through the Safe: names, versions, parts, numbering, and
// what is left behind when something fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "api/nodes.h"
#include "api/session.h"
#include "base/unique_fd.h"
#include "safe/download_name.h"
#include "safe_fixture.h"
#include "support/in_flight.h"
#include "support/transfer_modes.h"
#include "vault/file_format.h"
#include "vault/names.h"

namespace ostrel::safe {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::SafeTest;
using Strings = std::vector<std::string>;

// Deterministic bytes from (i*7 + i/251) mod 256. The i/251 term moves the sequence off a 256-byte
// cycle, so different parts carry different bytes; for example, i = 251 gives (1757 + 1) & 0xff =
// 222.
std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return out;
}

// Every file name in a local folder, sorted.
Strings local_names(const fs::path& folder) {
  // Sorting makes the comparison independent of the order in which the directory is listed.
  Strings names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Every transfer test, with one file of an upload at a time and with several in flight.
class SafeTransferTest : public SafeTest, public ::testing::WithParamInterface<std::size_t> {
 protected:
  // transfers is set before unlocking, so every command in the test runs with the parameter's
  // number of files in flight.
  void SetUp() override {
    SafeTest::SetUp();
    deps.transfers = GetParam();
    open_safe();
    downloads = temp / "downloads";
    fs::create_directories(downloads);
  }

  // Downloads the listed item of that name into `downloads`.
  Result<Json> download(const std::string& name, std::optional<std::string> as = std::nullopt) {
    // Looks the item up in the top folder's listing, so the stored size passed on is the one the
    // disk reports; as only changes the local name asked for.
    auto listing = safe_list(deps, std::nullopt).value();
    for (const auto& item : listing["items"]) {
      if (item["name"] == name) {
        return safe_download(
            deps, {item["id"], as.value_or(name), item["stored_size"], downloads.string()});
      }
    }
    ADD_FAILURE() << "no item named " << name;
    // Reached only after ADD_FAILURE, so a missing item fails the test and the call.
    return fail("missing");
  }

  fs::path downloads;
};

// Each test runs once for each entry of kTransferModes.
INSTANTIATE_TEST_SUITE_P(Transfers, SafeTransferTest, ostrel::testing::kTransferModes,
                         ostrel::testing::transfer_mode_name);

TEST_P(SafeTransferTest, FilesGoUpInPartsAndComeBackTheSame) {
  // Several parts of 64 KiB each, and a second chunk of the file format.
  const std::string big = pattern(vault::kChunkPlainSize + 70'000);
  const auto a = write_local("большой.bin", big);
  const auto b = write_local("пустой", "");
  ASSERT_EQ(safe_upload(deps, root, {a.string(), b.string()}), Json(2));
  EXPECT_EQ(shown(), (Strings{"file:большой.bin", "file:пустой"}));
  // The large file needs ceil(stored size / part size) parts and the empty file one more, since
  // even empty content is sent as one part.
  EXPECT_EQ(
      disk->request_count("PUT /uploads/{}/parts/{}"),
      static_cast<std::int64_t>(
          (vault::stored_size(big.size()) + testing::kPartSize - 1) / testing::kPartSize + 1));

  auto saved = download("большой.bin");
  ASSERT_TRUE(saved) << saved.error().text;
  EXPECT_EQ(*saved, (downloads / "большой.bin").string());
  EXPECT_EQ(read_local(downloads / "большой.bin"), big);
  auto empty = download("пустой");
  ASSERT_TRUE(empty) << empty.error().text;
  EXPECT_EQ(read_local(downloads / "пустой"), "");
  // The listing must hold only the two finished files, with no temporary file left behind.
  EXPECT_EQ(local_names(downloads), (Strings{"большой.bin", "пустой"}));
}

TEST_P(SafeTransferTest, UploadNamesMatchExistingChildrenIgnoringCase) {
  const auto first = write_local("Отчёт.txt", "первая версия");
  ASSERT_EQ(safe_upload(deps, root, {first.string()}), Json(1));
  const auto node = id_of("Отчёт.txt");
  const auto stored_name = disk->node(node).value()->name;

  // The same name in other letters: a new version of the same node, under its stored name.
  const auto second = write_local("ОТЧЁТ.TXT", "вторая версия");
  ASSERT_EQ(safe_upload(deps, root, {second.string()}), Json(1));
  EXPECT_EQ(disk->node(node).value()->name, stored_name);
  EXPECT_EQ(disk->versions(node).value().size(), 2u);
  EXPECT_EQ(shown(), Strings{"file:Отчёт.txt"});

  // A folder of that name refuses the file, naming the file as the user chose it.
  ASSERT_TRUE(safe_mkdir(deps, root, "Данные"));
  // The clash is found ignoring case, and the message uses the local file's own spelling.
  const auto clash = write_local("данные", "x");
  EXPECT_EQ(safe_upload(deps, root, {clash.string()}).error().text,
            "Здесь уже есть папка «данные»");

  // Two paths with one file name in one call: the listing was taken before either, so the
  // name is encrypted twice and the disk keeps two files.
  const auto twin_a = write_local("a/twin.txt", "a");
  const auto twin_b = write_local("b/twin.txt", "b");
  ASSERT_EQ(safe_upload(deps, root, {twin_a.string(), twin_b.string()}), Json(2));
  EXPECT_EQ(shown(),
            (Strings{"folder:Данные", "file:twin.txt", "file:twin.txt", "file:Отчёт.txt"}));
}

TEST_P(SafeTransferTest, UploadRefusalsEndTheCommandAndKeepEarlierFiles) {
  const auto good = write_local("good.txt", "ok");
  const std::string missing = (temp / "local" / "нет.txt").string();
  // The missing path stops the command, so the good file given again after it is never sent.
  const auto result = safe_upload(deps, root, {good.string(), missing, good.string()});
  EXPECT_EQ(result.error().text, "нет.txt: No such file or directory");
  EXPECT_EQ(shown(), Strings{"file:good.txt"});

  // None of these paths gets as far as starting an upload; only good.txt above did, so the disk
  // has seen one upload start in the whole test.
  const std::pair<std::string, std::string> refused[] = {
      {(temp / "local" / "").string(), kBadFileNameText},
      {"/", kBadFileNameText},
      {(temp / "local" / "..").string(), kBadFileNameText},
      {(temp / "local" / "bad\\name").string(), vault::kBadNameText},
      {(temp / "local" / std::string(161, 'n')).string(),
       "Имя «" + std::string(161, 'n') + "» слишком длинное для «Сейфа»"},
  };
  for (const auto& [path, text] : refused) {
    EXPECT_EQ(safe_upload(deps, root, {path}).error().text, text) << path;
  }
  EXPECT_EQ(disk->request_count("POST /uploads"), 1);
}

// Twelve files from 0 to 220 000 bytes, uploaded in one call.
TEST_P(SafeTransferTest, FilesInFlightTogetherAllArrive) {
  std::vector<std::string> paths;
  Strings expected;
  for (int i = 0; i < 12; ++i) {
    const std::string name = fmt::format("f{:02}.bin", i);
    // Some of several parts, one empty.
    paths.push_back(write_local(name, pattern(static_cast<std::size_t>(i) * 20'000)).string());
    expected.push_back("file:" + name);
  }
  // Upload starts are held briefly, so at_once can record how many overlap; more than one overlaps
  // only when deps.transfers allows several.
  const auto at_once = std::make_shared<ostrel::testing::InFlight>(3, 100ms);
  devdisk::FaultRule uploads = ostrel::testing::held("POST", "/api/v1/uploads", at_once);
  uploads.times = 6;
  disk->add_fault(uploads);

  ASSERT_EQ(safe_upload(deps, root, paths), Json(12));
  EXPECT_EQ(at_once->most() > 1, GetParam() > 1);
  // Every file arrives whatever the overlap, and each one downloads back to the same bytes.
  EXPECT_EQ(shown(), expected);
  for (int i = 0; i < 12; ++i) {
    const std::string name = fmt::format("f{:02}.bin", i);
    auto saved = download(name);
    ASSERT_TRUE(saved) << saved.error().text;
    EXPECT_EQ(read_local(downloads / name), pattern(static_cast<std::size_t>(i) * 20'000)) << name;
  }
}

// Files whose names match ignoring case are always uploaded one after the other, even when several
// transfers are allowed, since both go to the same child.
TEST_P(SafeTransferTest, FilesOfOneNameNeverTravelTogether) {
  struct Case {
    std::string first, second;
    bool together;  // whether the two may be in flight at once
  };
  const Case cases[] = {
      {"a/twin.txt", "b/twin.txt", false},
      {"c/Twin.txt", "d/TWIN.TXT", false},
      {"e/one.txt", "f/other.txt", GetParam() > 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first + " " + c.second);
    // Each case gets a fresh counter and a fresh rule, and clear_faults removes the rule before
    // the next case.
    const auto at_once = std::make_shared<ostrel::testing::InFlight>(2, 300ms);
    devdisk::FaultRule uploads = ostrel::testing::held("POST", "/api/v1/uploads", at_once);
    uploads.times = 2;
    disk->add_fault(uploads);
    const auto first = write_local(c.first, "1");
    const auto second = write_local(c.second, "2");
    ASSERT_EQ(safe_upload(deps, root, {first.string(), second.string()}), Json(2));
    EXPECT_EQ(at_once->most(), c.together ? 2 : 1);
    disk->clear_faults();
  }
}

// The order given decides which failure is reported, not the order in time: the large file comes
// before the missing one in the list, so its error is reported.
TEST_P(SafeTransferTest, TheFirstFailureInTheOrderGivenEndsTheUpload) {
  // The large file fails at its second part, after the missing one behind it has failed to
  // open; the file before both is kept, and the failure named is the large file's.
  const auto before = write_local("before.txt", "kept");
  const auto large = write_local("large.bin", pattern(200'000));
  const std::string missing = (temp / "local" / "нет.txt").string();
  const auto after = write_local("after.txt", "never sent");
  // Part index 1 is the second part, so the large file's first part is accepted before the disk
  // refuses.
  disk->add_fault({.method = "PUT",
                   .path_glob = "/api/v1/uploads/*/parts/1",
                   .action = devdisk::FaultRule::Action::status,
                   .status = 507,
                   .body = R"({"detail": "Нет места"})"});
  const auto result =
      safe_upload(deps, root, {before.string(), large.string(), missing, after.string()});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "large.bin: Нет места");
  EXPECT_EQ(shown(), Strings{"file:before.txt"});
  // Only before.txt and large.bin start uploads, and only the large file's unfinished upload is
  // deleted; after.txt is never started.
  EXPECT_EQ(disk->request_count("POST /uploads"), 2);
  EXPECT_EQ(disk->request_count("DELETE /uploads/{}"), 1);
}

// Anything that is not a regular file is refused before an upload starts.
TEST_P(SafeTransferTest, OnlyRegularFilesAreUploaded) {
  const auto pipe = temp / "local" / "pipe";
  fs::create_directories(pipe.parent_path());
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const auto folder = temp / "local" / "folder";
  fs::create_directories(folder);

  struct Case {
    std::string path;
    std::string text;
    // A regular file whose stat size is 0 but which has content starts an upload, then gives it up
    // when the read runs past that size.
    std::int64_t abandoned;  // uploads started and given up again
  };
  const Case cases[] = {
      {pipe.string(), "pipe: загружаются только обычные файлы", 0},
      {"/dev/zero", "zero: загружаются только обычные файлы", 0},
      {folder.string(), "folder: загружаются только обычные файлы", 0},
      // A regular file whose size says 0 while it has content.
      {"/proc/self/status", "status: Файл не прочитан: файл стал длиннее во время загрузки", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    disk->reset_counters();
    // Runs in a thread so that an open blocking on the FIFO fails this case instead of hanging the
    // whole run.
    auto running =
        std::async(std::launch::async, [&] { return safe_upload(deps, root, {c.path}); });
    if (running.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "the upload waits on the file";
      // A writer that goes away at once lets the reader see the end.
      UniqueFd writer(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    }
    auto uploaded = running.get();
    ASSERT_FALSE(uploaded) << uploaded->dump();
    EXPECT_EQ(uploaded.error().text, c.text);
    EXPECT_EQ(disk->request_count("POST /uploads"), c.abandoned);
    EXPECT_EQ(disk->request_count("DELETE /uploads/{}"), c.abandoned);
  }
  EXPECT_EQ(shown(), Strings{}) << "nothing stored";
}

// The request counters add up across the whole test, so each check below includes the failures
// before it.
TEST_P(SafeTransferTest, FailedTransfersAbandonTheUpload) {
  const auto file = write_local("f.bin", pattern(200'000));

  // A part refused by the disk.
  disk->add_fault({.method = "PUT",
                   .path_glob = "/api/v1/uploads/*/parts/1",
                   .status = 507,
                   .body = R"({"detail": "Нет места"})"});
  // A part refused by the disk makes the client delete the unfinished upload.
  EXPECT_EQ(safe_upload(deps, root, {file.string()}).error().text, "f.bin: Нет места");
  EXPECT_EQ(disk->request_count("DELETE /uploads/{}"), 1);

  // A refused start: nothing to abandon.
  disk->add_fault({.method = "POST",
                   .path_glob = "/api/v1/uploads",
                   .status = 403,
                   .body = R"({"detail": "Нельзя"})"});
  // The upload was never created, so nothing is deleted and the count stays at one.
  EXPECT_EQ(safe_upload(deps, root, {file.string()}).error().text, "f.bin: Нельзя");
  EXPECT_EQ(disk->request_count("DELETE /uploads/{}"), 1);

  // Parts of 0 bytes could never carry the file.
  disk->add_fault({.method = "POST",
                   .path_glob = "/api/v1/uploads",
                   .status = 200,
                   .body = R"({"id": "z", "part_bytes": 0, "parts": 4})"});
  // With a part size of zero the upload cannot go on and is deleted, so the count rises to two. No
  // part is sent: the two part requests are the first attempt's parts 0 and 1.
  EXPECT_EQ(safe_upload(deps, root, {file.string()}).error().text,
            "f.bin: Сервер предложил загружать файл частями по 0 байт");
  EXPECT_EQ(disk->request_count("DELETE /uploads/{}"), 2);
  EXPECT_EQ(disk->request_count("PUT /uploads/{}/parts/{}"), 2) << "only the first attempt's";

  // A refused completion is abandoned; one whose reply does not decode is not.
  disk->add_fault({.method = "POST",
                   .path_glob = "/api/v1/uploads/*/complete",
                   .status = 400,
                   .body = R"({"detail": "Размер не совпадает"})"});
  // A refused completion deletes the upload, so the count rises to three.
  EXPECT_EQ(safe_upload(deps, root, {file.string()}).error().text, "f.bin: Размер не совпадает");
  EXPECT_EQ(disk->request_count("DELETE /uploads/{}"), 3);
  disk->add_fault({.method = "POST",
                   .path_glob = "/api/v1/uploads/*/complete",
                   .status = 200,
                   .body = R"({"unexpected": true})"});
  // A completion reply that cannot be decoded leaves the outcome unknown, so the upload is not
  // deleted and the error reads as a connection failure.
  auto undecodable = safe_upload(deps, root, {file.string()});
  ASSERT_FALSE(undecodable);
  EXPECT_TRUE(undecodable.error().text.starts_with("f.bin: Нет связи с сервером: "));
  EXPECT_EQ(disk->request_count("DELETE /uploads/{}"), 3);
}

// Parts larger than the part buffer: each is encrypted while it is sent.
class SafeLargePartTest : public SafeTransferTest {
 protected:
  // Each part is 4 MiB larger than the part buffer, so a full part can never be held in the buffer
  // whole.
  std::size_t part_size() const override { return api::kPartBufferBytes + (4 << 20); }
};
INSTANTIATE_TEST_SUITE_P(Transfers, SafeLargePartTest, ostrel::testing::kTransferModes,
                         ostrel::testing::transfer_mode_name);

TEST_P(SafeLargePartTest, APartLargerThanTheBufferGoesUpWhileItIsEncrypted) {
  struct Case {
    std::size_t size;
    std::int64_t parts;
  };
  // One part, the last; then a full part and a short one.
  const Case cases[] = {{api::kPartBufferBytes + (1 << 20), 1},
                        {api::kPartBufferBytes + (6 << 20), 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    disk->reset_counters();
    const std::string name = fmt::format("{}.bin", c.size);
    const std::string content = pattern(c.size);
    ASSERT_EQ(safe_upload(deps, root, {write_local(name, content).string()}), Json(1));
    EXPECT_EQ(disk->request_count("PUT /uploads/{}/parts/{}"), c.parts);
    auto saved = download(name);
    ASSERT_TRUE(saved) << saved.error().text;
    // Compared with == so that a failure does not print megabytes of content.
    EXPECT_TRUE(read_local(downloads / name) == content);
  }
}

TEST_P(SafeLargePartTest, AFileLongerThanItsSizeFailsWhileItsLastPartIsSent) {
  const auto file = write_local("grows.bin", pattern(api::kPartBufferBytes + (1 << 20)));
  // The file is lengthened just as the upload starts. Its last part then reads more bytes than the
  // size that was announced, and the upload is deleted.
  disk->add_fault({.method = "POST",
                   .path_glob = "/api/v1/uploads",
                   .action = devdisk::FaultRule::Action::delay,
                   .on_match = [&] { std::ofstream(file, std::ios::app) << "more"; }});
  EXPECT_EQ(safe_upload(deps, root, {file.string()}).error().text,
            "grows.bin: Файл не прочитан: файл стал длиннее во время загрузки");
  EXPECT_EQ(disk->request_count("DELETE /uploads/{}"), 1);
  EXPECT_EQ(shown(), Strings{});
}

// Monotonic time that moves ten minutes with every part the disk has received, and by
// whatever the test adds.
class PartClock final : public platform::Clock {
 public:
  // Steady time is 10 minutes × (1 + part requests the disk has counted) + extra_minutes, so the
  // clock moves only when parts reach the disk or the test adds time.
  explicit PartClock(const devdisk::Server& disk) : disk_(disk) {}
  std::chrono::system_clock::time_point wall_now() const override {
    return std::chrono::system_clock::now();
  }
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::time_point(std::chrono::minutes(
        10 * (1 + disk_.request_count("PUT /uploads/{}/parts/{}")) + extra_minutes.load()));
  }
  std::atomic<int> extra_minutes{0};

 private:
  const devdisk::Server& disk_;
};

// slow_state has its own clock but shares the client and the phrase, so only this state's timing
// is moved by the parts.
TEST_P(SafeTransferTest, EveryFullPartKeepsTheSafeOpen) {
  PartClock part_clock(*disk);
  SafeState slow_state(part_clock);
  SafeDeps slow{client, slow_state};
  ASSERT_TRUE(safe_unlock(slow, testing::kPhrase, false));
  // Four full parts and a short one: fifty minutes pass while the file goes up, ten
  // since the last full part.
  const auto file = write_local("slow.bin", pattern(4 * testing::kPartSize));
  // Encryption makes the stored file larger than four parts, so a fifth, short part carries the
  // rest.
  ASSERT_EQ(safe_upload(slow, root, {file.string()}), Json(1));
  EXPECT_EQ(disk->request_count("PUT /uploads/{}/parts/{}"), 5);
  EXPECT_TRUE(slow_state.is_open());

  // The short last part did not count: six minutes more make sixteen since the last
  // full one.
  part_clock.extra_minutes = 6;
  // The Safe closes once enough time has passed since the last full part; listing then fails with
  // the closed text.
  EXPECT_FALSE(slow_state.is_open());
  EXPECT_EQ(safe_list(slow, std::nullopt).error().text, kClosedText);
}

TEST_P(SafeTransferTest, DownloadsTakeTheNextFreeNumber) {
  struct Case {
    std::string name;
    Strings present;
    std::string saved_as;
  };
  // The number goes before the last dot only: a name without a dot, or one whose only dot is at
  // the start, gets it at the end; archive.tar.gz becomes archive.tar (2).gz; the first free
  // number is used.
  const Case cases[] = {
      {"отчёт.txt", {"отчёт.txt", "отчёт (2).txt"}, "отчёт (3).txt"},
      {"README", {"README"}, "README (2)"},
      {".bashrc", {".bashrc"}, ".bashrc (2)"},
      {"архив.tar.gz", {"архив.tar.gz"}, "архив.tar (2).gz"},
      {"new.txt", {}, "new.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(downloads);
    fs::create_directories(downloads);
    // The files already present must keep their content, and no temporary file may remain beside
    // the new one.
    for (const auto& name : c.present) std::ofstream(downloads / name) << "уже здесь";
    const auto file = write_local(c.name, "содержимое " + c.name);
    ASSERT_EQ(safe_upload(deps, root, {file.string()}), Json(1));
    auto saved = download(c.name);
    ASSERT_TRUE(saved) << saved.error().text;
    EXPECT_EQ(*saved, (downloads / c.saved_as).string());
    EXPECT_EQ(read_local(downloads / c.saved_as), "содержимое " + c.name);
    for (const auto& name : c.present) EXPECT_EQ(read_local(downloads / name), "уже здесь");
    Strings expected = c.present;
    expected.push_back(c.saved_as);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(local_names(downloads), expected) << "no temporary file left";
  }
}

TEST_P(SafeTransferTest, ADownloadNeverFollowsOrReplacesWhatIsThere) {
  const auto file = write_local("doc.txt", "секрет");
  ASSERT_EQ(safe_upload(deps, root, {file.string()}), Json(1));

  // A link at the name counts as taken, even when it leads nowhere.
  fs::create_symlink(temp / "nowhere", downloads / "doc.txt");
  auto saved = download("doc.txt");
  ASSERT_TRUE(saved) << saved.error().text;
  EXPECT_EQ(*saved, (downloads / "doc (2).txt").string());
  EXPECT_FALSE(fs::exists(temp / "nowhere"));

  // A link at the temporary name is not written through.
  const auto outside = write_local("outside.txt", "не трогать");
  // A link at the temporary name is refused and stays where it is, and the file it points to is
  // not touched.
  fs::create_symlink(outside, downloads / part_file_name("doc.txt"));
  auto refused = download("doc.txt");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text,
            "«.doc.txt.ostrel-part» — символическая ссылка: через ссылки Ostrel не пишет");
  EXPECT_EQ(read_local(outside), "не трогать");
  EXPECT_TRUE(fs::is_symlink(downloads / part_file_name("doc.txt")));
}

TEST_P(SafeTransferTest, TheTemporaryFileIsTakenOverButNeverShared) {
  const auto file = write_local("doc.txt", "из сейфа");
  ASSERT_EQ(safe_upload(deps, root, {file.string()}), Json(1));
  const auto part = downloads / part_file_name("doc.txt");

  // Another download is writing the temporary file: refused, and its bytes stay.
  std::ofstream(part) << "чужая загрузка";
  // An exclusive flock on the temporary file marks another download in progress; the attempt is
  // refused without truncating it.
  UniqueFd other(::open(part.c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
  auto refused = download("doc.txt");
  EXPECT_EQ(refused.error().text, "Этот файл уже скачивается в эту папку");
  EXPECT_EQ(read_local(part), "чужая загрузка");

  // Left behind by a broken run: taken over.
  other.reset();
  auto saved = download("doc.txt");
  ASSERT_TRUE(saved) << saved.error().text;
  EXPECT_EQ(read_local(downloads / "doc.txt"), "из сейфа");
  EXPECT_EQ(local_names(downloads), Strings{"doc.txt"});

  // Nothing but a regular file serves as the temporary file; a named pipe does not stall
  // the download.
  ASSERT_EQ(::mkfifo(part.c_str(), 0600), 0);
  EXPECT_FALSE(download("doc.txt"));
  fs::remove(part);
  fs::create_directory(part);
  EXPECT_FALSE(download("doc.txt"));
  EXPECT_EQ(local_names(downloads), (Strings{".doc.txt.ostrel-part", "doc.txt"}));
}

TEST_P(SafeTransferTest, TheTemporaryFileIsNeverOneThatWasNotOurs) {
  const std::string secret = pattern(300'000);
  const auto file = write_local("b.bin", secret);
  ASSERT_EQ(safe_upload(deps, root, {file.string()}), Json(1));
  const auto part = downloads / part_file_name("b.bin");
  const auto outside = write_local("outside.txt", "не трогать");
  const std::string refusal =
      "«.b.bin.ostrel-part» уже есть в этой папке, и это не файл Ostrel: уберите его и "
      "повторите скачивание";

  struct Case {
    const char* label;
    std::function<void()> make;
  };
  // Each case puts something at the temporary name that is not a leftover of a download: a second
  // link to another file, a file owned by another user, a FIFO or a folder. Each is refused with
  // the same text and left in place.
  const Case cases[] = {
      {"a hard link to a file elsewhere", [&] { fs::create_hard_link(outside, part); }},
      {"a file of another user",
       [&] {
         std::ofstream(part) << "чужое";
         ASSERT_EQ(::chown(part.c_str(), 4321, 4321), 0);
       }},
      {"a named pipe", [&] { ASSERT_EQ(::mkfifo(part.c_str(), 0600), 0); }},
      {"a folder", [&] { fs::create_directory(part); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Changing a file's owner needs root, so that case is skipped for other users.
    if (std::string_view(c.label) == "a file of another user" && ::geteuid() != 0) continue;
    c.make();
    auto refused = download("b.bin");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, refusal);
    EXPECT_EQ(read_local(outside), "не трогать");
    EXPECT_EQ(local_names(downloads), Strings{".b.bin.ostrel-part"}) << "left where it was";
    fs::remove_all(part);
  }

  // Our own leftover of a broken run (one name, ours) is replaced by a new file.
  std::ofstream(part) << "обрывок";
  auto saved = download("b.bin");
  ASSERT_TRUE(saved) << saved.error().text;
  EXPECT_EQ(read_local(downloads / "b.bin"), secret);
  EXPECT_EQ(local_names(downloads), Strings{"b.bin"});
}

TEST_P(SafeTransferTest, TransfersOutlastTheTotalLimitWhileTheyMove) {
  // A client whose ordinary calls may take one second at most.
  auto login = api::device_login(disk->url(), {"alice@example.com", "alice-pass", {}, "slow-pc"});
  ASSERT_TRUE(login);
  api::CurrentClient slow_client;
  // Ordinary calls from this client end after one second, while the part and the download below
  // take about two.
  slow_client.set(
      api::ApiClient::create(disk->url(), login->token,
                             api::HttpSettings{.connect_timeout = 15s, .total_timeout = 1s})
          .value());
  SafeDeps slow{slow_client, state};

  // A part the disk takes two seconds to accept.
  const std::string content = pattern(200'000);
  const auto file = write_local("slow.bin", content);
  disk->add_fault({.method = "PUT",
                   .path_glob = "/api/v1/uploads/*/parts/1",
                   .action = devdisk::FaultRule::Action::delay,
                   .delay_ms = 2000});
  // The upload succeeds although one part takes twice the total limit, since transfers are not
  // held to that limit while data moves.
  auto uploaded = safe_upload(slow, root, {file.string()});
  ASSERT_TRUE(uploaded) << uploaded.error().text;

  // A download that keeps coming for two seconds.
  disk->add_fault({.method = "GET",
                   .path_glob = "/api/v1/nodes/*/download",
                   .action = devdisk::FaultRule::Action::slow,
                   .delay_ms = 500,
                   .piece_bytes = 40'000});
  auto listing = safe_list(slow, std::nullopt).value();
  const auto& item = listing["items"][0];
  auto saved =
      safe_download(slow, {item["id"], "slow.bin", item["stored_size"], downloads.string()});
  ASSERT_TRUE(saved) << saved.error().text;
  EXPECT_EQ(read_local(downloads / "slow.bin"), content);

  // An ordinary call still ends at the limit.
  disk->add_fault({.method = "GET",
                   .path_glob = "/api/v1/folders/*",
                   .action = devdisk::FaultRule::Action::delay,
                   .delay_ms = 2000});
  // A listing delayed past the limit still fails with the connection-failure text.
  auto late = safe_list(slow, std::nullopt);
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().text.starts_with("Нет связи с сервером: ")) << late.error().text;
}

// The final name is checked again when the temporary file is renamed, so a file that appears while
// the download runs is kept and the next number is used.
TEST_P(SafeTransferTest, ANameTakenDuringTheDownloadIsNotReplaced) {
  const std::string content = "из сейфа";
  const auto file = write_local("doc.txt", content);
  ASSERT_EQ(safe_upload(deps, root, {file.string()}), Json(1));
  const auto node = id_of("doc.txt");
  const auto size = static_cast<std::int64_t>(vault::stored_size(content.size()));
  // The reply waits; meanwhile something else saves a file under the chosen name.
  disk->add_fault({.method = "GET",
                   .path_glob = "/api/v1/nodes/*/download",
                   .action = devdisk::FaultRule::Action::delay,
                   .delay_ms = 2000});
  auto running = std::async(std::launch::async, [&] {
    return safe_download(deps, {node, "doc.txt", size, downloads.string()});
  });
  // Waits until the download request has reached the disk, so the competing file is created while
  // the reply is delayed.
  while (disk->request_count("GET /nodes/{}/download") == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::ofstream(downloads / "doc.txt") << "мой";
  auto saved = running.get();
  ASSERT_TRUE(saved) << saved.error().text;
  EXPECT_EQ(*saved, (downloads / "doc (2).txt").string());
  EXPECT_EQ(read_local(downloads / "doc.txt"), "мой");
  EXPECT_EQ(read_local(downloads / "doc (2).txt"), "из сейфа");
}

// Every failing download must remove its temporary file, leaving the downloads folder empty.
TEST_P(SafeTransferTest, FailedDownloadsLeaveNoTemporaryFile) {
  // A file in the Safe that this program did not encrypt.
  const auto plain_node =
      disk->put_file(devdisk::Tree::vault(alice), root, "plain-name", "hello, not encrypted")
          .value()
          .node_id;
  const auto file = write_local("big.bin", pattern(300'000));
  ASSERT_EQ(safe_upload(deps, root, {file.string()}), Json(1));
  const auto big = id_of("big.bin");
  const auto big_size = static_cast<std::int64_t>(vault::stored_size(300'000));

  struct Case {
    const char* label;
    DownloadRequest request;
    std::optional<devdisk::FaultRule> fault;
    std::string text;
  };
  const std::string dir = downloads.string();
  // The cases: content that does not start as a Safe file, a reply cut off after 100 000 bytes, a
  // size 5 bytes short that ends inside the last chunk, the disk's 404 text, the name .. and a
  // folder that does not exist.
  const Case cases[] = {
      {"not the magic", {plain_node, "plain.txt", 20, dir}, std::nullopt, "Это не файл «Сейфа»"},
      {"cut off mid-file",
       {big, "big.bin", big_size, dir},
       devdisk::FaultRule{.method = "GET",
                          .path_glob = "/api/v1/nodes/*/download",
                          .action = devdisk::FaultRule::Action::cut,
                          .cut_after = 100'000},
       "Файл скачался не полностью: "},
      {"a stored size that ends inside the last chunk",
       {big, "big.bin", big_size - 5, dir},
       std::nullopt,
       "Файл повреждён или изменён"},
      {"refused by the disk",
       {big, "big.bin", big_size, dir},
       devdisk::FaultRule{.method = "GET",
                          .path_glob = "/api/v1/nodes/*/download",
                          .status = 404,
                          .body = R"({"detail": "Файл не найден"})"},
       "Файл не найден"},
      {"a name from the disk that leads out of the folder",
       {big, "..", big_size, dir},
       std::nullopt,
       "Недопустимое имя"},
      {"no such folder",
       {big, "big.bin", big_size, dir + "/absent"},
       std::nullopt,
       "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.fault) disk->add_fault(*c.fault);
    auto saved = safe_download(deps, c.request);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().text.starts_with(c.text)) << saved.error().text;
    EXPECT_EQ(local_names(downloads), Strings{});
    // Clearing the faults keeps one case's rule from reaching the next.
    disk->clear_faults();
  }
}

// Bob's Safe uses the same phrase but has its own key, so the copy of alice's stored bytes fails
// with a message naming the wrong key, and nothing is saved.
TEST_P(SafeTransferTest, AKeyFromAnotherSafeIsNamed) {
  const auto file = write_local("чужой.txt", "x");
  ASSERT_EQ(safe_upload(deps, root, {file.string()}), Json(1));
  const auto node = id_of("чужой.txt");
  const auto stored = disk->content(node).value();

  // Bob's Safe holds a copy of alice's stored file.
  const auto bob = disk->create_account("bob@example.com", "bob-pass1", "Боб").value();
  ASSERT_TRUE(disk->enable_vault(bob, testing::kPhrase));
  const auto bob_root = disk->vault_root(bob).value().value();
  const auto copy = disk->put_file(devdisk::Tree::vault(bob), bob_root, "copy", stored).value();
  api::CurrentClient bob_client;
  auto login = api::device_login(disk->url(), {"bob@example.com", "bob-pass1", {}, "pc"});
  bob_client.set(api::ApiClient::create(disk->url(), login->token).value());
  ostrel::testing::ManualClock bob_clock;
  SafeState bob_state(bob_clock);
  SafeDeps bob_deps{bob_client, bob_state};
  ASSERT_TRUE(safe_unlock(bob_deps, testing::kPhrase, false));

  auto saved = safe_download(
      bob_deps,
      {copy.node_id, "copy.txt", static_cast<std::int64_t>(stored.size()), downloads.string()});
  EXPECT_EQ(saved.error().text, "Файл зашифрован другим ключом");
  EXPECT_EQ(local_names(downloads), Strings{});
}

}  // namespace
}  // namespace ostrel::safe
