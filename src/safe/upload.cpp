// safe_upload: each file encrypted on the fly into a buffer of one part, sent part by part.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "api/nodes.h"
#include "base/fd_io.h"
#include "base/system_text.h"
#include "base/unique_fd.h"
#include "base/work_pool.h"
#include "safe/commands.h"
#include "safe/listing.h"
#include "safe/session.h"
#include "vault/file_format.h"
#include "vault/names.h"
#include "vault/unicode.h"

namespace ostrel::safe {
namespace {

constexpr const char* kNotAFileText = "загружаются только обычные файлы";

// A child of the target folder whose name decrypts, as the listing before the first file
// showed it.
struct KnownChild {
  bool is_folder = false;
  std::string stored_name;
};

// By lower-cased name; a folder wins over a file of the same name.
std::map<std::string, KnownChild> known_children(const std::vector<SafeItem>& items) {
  std::map<std::string, KnownChild> known;
  for (const auto& item : items) {
    if (!item.readable) continue;
    auto [it, added] = known.try_emplace(vault::to_lower(item.name),
                                         KnownChild{item.is_folder(), item.stored_name});
    if (!added && item.is_folder() && !it->second.is_folder) {
      it->second = KnownChild{true, item.stored_name};
    }
  }
  return known;
}

// Reads exactly out.size() bytes; the text of a failure is what the user sees.
Result<void> read_exactly(int fd, std::span<unsigned char> out) {
  const auto got = read_full(fd, std::as_writable_bytes(out));
  if (!got) return fail(fmt::format("Файл не прочитан: {}", system_text(got.error())));
  if (*got < out.size()) return fail("Файл не прочитан: файл стал короче во время загрузки");
  return {};
}

// The file must end where its size said: one that holds more (it grew, or a system file that
// reports no size) would be stored cut short.
Result<void> expect_end(int fd) {
  std::byte probe{};
  const ssize_t got = read_some(fd, std::span(&probe, 1));
  if (got < 0) return fail(fmt::format("Файл не прочитан: {}", system_text(errno)));
  if (got > 0) return fail("Файл не прочитан: файл стал длиннее во время загрузки");
  return {};
}

// The encrypted stream of one file, taken part by part.
class EncryptedStream {
 public:
  explicit EncryptedStream(vault::FileEncryptor encryptor) : encryptor_(std::move(encryptor)) {}

  // Fills all of `into` with the next bytes; a failure is the text to show.
  Result<void> take(std::span<unsigned char> into) {
    while (!into.empty()) {
      if (piece_.empty()) {
        piece_ = TRY(encryptor_.next());
        if (piece_.empty()) return fail("Файл не прочитан: файл стал короче во время загрузки");
      }
      const std::size_t n = std::min(piece_.size(), into.size());
      std::copy_n(piece_.begin(), n, into.begin());
      piece_ = piece_.subspan(n);
      into = into.subspan(n);
    }
    return {};
  }

 private:
  vault::FileEncryptor encryptor_;
  std::span<const unsigned char> piece_;  // what is left of the last piece made
};

// Sends the stream of `stored_size` bytes as parts of `part_bytes`, each PUT as the next part
// (numbered from 0); every full part accepted keeps the Safe from closing as idle. The rest goes
// as the last part, unless nothing is left and every announced part went out; before it, the
// file must have ended where its size said. A part is held in memory up to kPartBufferBytes; a
// larger one is encrypted while it is sent. A failure is the text to show.
class PartSender {
 public:
  PartSender(const api::ApiClient& client, const std::string& upload_id, std::uint64_t part_bytes,
             std::uint64_t stored_size, SafeState& state)
      : client_(client),
        upload_id_(upload_id),
        part_bytes_(part_bytes),
        stored_size_(stored_size),
        state_(state) {
    // No part holds more than the whole stream, and the service does not decide how much
    // memory a part takes.
    buffer_.resize(static_cast<std::size_t>(
        std::min({part_bytes, stored_size, std::uint64_t{api::kPartBufferBytes}})));
  }

  // `file` is the one being encrypted.
  Result<void> send_all(EncryptedStream& stream, std::uint64_t announced_parts, int file) {
    const std::uint64_t full_parts = stored_size_ / part_bytes_;
    const std::uint64_t rest = stored_size_ % part_bytes_;
    for (std::uint64_t index = 0; index < full_parts; ++index) {
      TRY(send(stream, index, part_bytes_, std::nullopt));
      state_.touch();
    }
    if (rest > 0) return send(stream, full_parts, rest, file);
    TRY(expect_end(file));
    if (full_parts >= announced_parts) return {};
    return send(stream, full_parts, 0, std::nullopt);
  }

 private:
  // The next `length` bytes of `stream` as part `index`; when `last_of` is given, that file must
  // end with them.
  Result<void> send(EncryptedStream& stream, std::uint64_t index, std::uint64_t length,
                    std::optional<int> last_of) {
    const auto take = [&](std::span<unsigned char> into, bool ends) -> Result<void> {
      TRY(stream.take(into));
      if (ends && last_of) TRY(expect_end(*last_of));
      return {};
    };
    if (length <= buffer_.size()) {
      const auto part = std::span(buffer_).first(static_cast<std::size_t>(length));
      TRY(take(part, true));
      auto sent = client_.send(
          api::part_request(client_, upload_id_, index, api::RawBody{std::as_bytes(part)}));
      if (!sent) return fail(sent.error().display_text());
      return {};
    }
    std::optional<Error> local;  // a failed read, which the service's error would hide
    std::uint64_t left = length;
    const auto fill = [&](std::span<std::byte> into) -> tl::expected<std::size_t, api::ApiError> {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), left));
      left -= n;
      auto taken = take(std::span(reinterpret_cast<unsigned char*>(into.data()), n), left == 0);
      if (!taken) {
        local = std::move(taken).error();
        return tl::unexpected(api::ApiError::network(local->text));
      }
      return n;
    };
    auto sent = client_.send(
        api::part_request(client_, upload_id_, index, api::StreamedBody{length, fill}));
    if (local) return tl::unexpected(std::move(*local));
    if (!sent) return fail(sent.error().display_text());
    return {};
  }

  const api::ApiClient& client_;
  const std::string upload_id_;
  const std::uint64_t part_bytes_;
  const std::uint64_t stored_size_;
  SafeState& state_;
  std::vector<unsigned char> buffer_;
};

// One file opened on the command's thread, to be sent from a worker.
struct OpenedFile {
  UniqueFd file;
  std::uint64_t plain_size = 0;
};

// Opens the file at `path` shown as `name`: only a regular file, and never waiting on it.
Result<OpenedFile> open_file(const std::string& name, const std::string& path) {
  struct stat info {};
  // A device is not even opened (that alone can act on it); what is opened is checked again,
  // and a named pipe put there meanwhile does not make the open wait for a writer.
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    return fail(fmt::format("{}: {}", name, kNotAFileText));
  }
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) return fail(fmt::format("{}: {}", name, system_text(errno)));
  if (::fstat(file.get(), &info) != 0) return fail(system_text(errno));
  if (!S_ISREG(info.st_mode)) return fail(fmt::format("{}: {}", name, kNotAFileText));
  return OpenedFile{std::move(file), static_cast<std::uint64_t>(info.st_size)};
}

// One opened file, from the start call to the completion.
Result<void> send_file(const api::ApiClient& client, const vault::Key& key, SafeState& state,
                       std::int64_t folder_id, const std::string& name,
                       const std::string& stored_name, const OpenedFile& opened) {
  const std::uint64_t plain_size = opened.plain_size;
  const int file = opened.file.get();
  const std::uint64_t stored_size = vault::stored_size(plain_size);
  auto upload = client.fetch<api::UploadOut>(
      api::Method::Post, "/uploads",
      api::JsonBody{
          nlohmann::json{{"name", stored_name}, {"size", stored_size}, {"parent_id", folder_id}}});
  if (!upload) return fail(fmt::format("{}: {}", name, upload.error().display_text()));
  const std::string upload_path = api::upload_path(upload->id);
  const auto abandon = [&](const std::string& reason) {
    (void)client.send(client.request(api::Method::Delete, upload_path));
    return fail(fmt::format("{}: {}", name, reason));
  };

  if (upload->part_bytes == 0) return abandon(api::zero_part_size_error().display_text());
  auto encryptor = vault::FileEncryptor::start(
      key, plain_size, [&](std::span<unsigned char> out) { return read_exactly(file, out); });
  if (!encryptor) return abandon(encryptor.error().text);
  EncryptedStream stream(std::move(*encryptor));
  PartSender parts(client, upload->id, upload->part_bytes, stored_size, state);
  if (auto sent = parts.send_all(stream, upload->parts, file); !sent) {
    return abandon(sent.error().text);
  }

  auto completed = client.send(client.request(api::Method::Post, upload_path + "/complete"));
  if (!completed) return abandon(completed.error().display_text());
  // A completion the service accepted but whose reply does not decode is not abandoned.
  auto done = api::decode<api::UploadDone>(completed->body);
  if (!done) return fail(fmt::format("{}: {}", name, done.error().display_text()));
  return {};
}

// One file of the command, sent on a worker with its own clone of the client.
struct FileUpload {
  api::ApiClient client;
  const vault::Key* key;
  SafeState* state;
  std::int64_t folder_id = 0;
  std::size_t index = 0;  // its place among the command's paths
  std::string name;
  std::string folded;  // the name lower-cased
  std::string stored_name;
  OpenedFile opened;
  Result<void> sent = fail("not sent");

  void operator()() {
    sent = send_file(client, *key, *state, folder_id, name, stored_name, opened);
    opened.file = UniqueFd();
  }
};

// What the command's files came to: how many were uploaded, and the failure of the first file
// that failed in the order given.
class UploadTally {
 public:
  void landed(std::size_t index, Result<void> sent) {
    if (sent) {
      ++uploaded_;
    } else {
      failed(index, std::move(sent).error());
    }
  }
  void failed(std::size_t index, Error error) {
    if (!first_failure_ || index < first_failure_->first) {
      first_failure_.emplace(index, std::move(error));
    }
  }
  bool any_failed() const { return first_failure_.has_value(); }
  Result<Json> result() && {
    if (first_failure_) return tl::unexpected(std::move(first_failure_->second));
    return Json(uploaded_);
  }

 private:
  std::int64_t uploaded_ = 0;
  std::optional<std::pair<std::size_t, Error>> first_failure_;
};

}  // namespace

Result<Json> safe_upload(const SafeDeps& deps, std::int64_t folder_id,
                         const std::vector<std::string>& paths) {
  auto session = TRY(begin_session(deps));
  auto listing = api::list_folder(session.client, folder_id);
  if (!listing) return disk_failure(listing.error());
  const auto known = known_children(decrypt_items(session.access.key, listing->items));

  UploadTally tally;
  std::multiset<std::string> travelling;  // folded names of the files in flight
  WorkPool<FileUpload> pool(deps.transfers, [&](FileUpload&& done) {
    travelling.erase(travelling.find(done.folded));
    tally.landed(done.index, std::move(done.sent));
  });
  // Everything about one file but its transfer; a failure ends the command at that file.
  const auto prepare = [&](std::size_t index) -> Result<FileUpload> {
    const std::string& path = paths[index];
    const std::string name = std::filesystem::path(path).filename().string();
    if (name.empty() || name == "." || name == ".." || !vault::is_valid_utf8(name)) {
      return fail(kBadFileNameText);
    }
    TRY(vault::check_name(name));
    std::string folded = vault::to_lower(name);
    std::string stored_name;
    if (auto it = known.find(folded); it != known.end()) {
      if (it->second.is_folder) return fail(fmt::format("Здесь уже есть папка «{}»", name));
      stored_name = it->second.stored_name;
    } else {
      stored_name = TRY(vault::encrypt_name(session.access.key, name));
    }
    OpenedFile opened = TRY(open_file(name, path));
    return FileUpload{.client = session.client,
                      .key = &session.access.key,
                      .state = &deps.state,
                      .folder_id = folder_id,
                      .index = index,
                      .name = name,
                      .folded = std::move(folded),
                      .stored_name = std::move(stored_name),
                      .opened = std::move(opened)};
  };

  for (std::size_t index = 0; index < paths.size(); ++index) {
    pool.wait_for_room();
    if (tally.any_failed()) break;
    auto upload = prepare(index);
    if (!upload) {
      tally.failed(index, std::move(upload).error());
      break;
    }
    // Two files of one name go one after the other, as they would alone.
    if (travelling.contains(upload->folded)) {
      pool.wait_all();
      if (tally.any_failed()) break;
    }
    // A failure that landed while the file was checked starts nothing more.
    pool.wait_for_room();
    if (tally.any_failed()) break;
    travelling.insert(upload->folded);
    pool.submit(std::move(*upload));
  }
  pool.wait_all();
  return std::move(tally).result();
}

}  // namespace ostrel::safe
