// safe_download: the node decrypted as it arrives into a temporary file beside the
// target, synced, then given the first free name.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "api/nodes.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "safe/commands.h"
#include "safe/download_name.h"
#include "safe/local_folder.h"
#include "safe/session.h"
#include "vault/file_format.h"
#include "vault/names.h"

namespace ostrel::safe {
namespace {

tl::unexpected<Error> system_failure(int error) { return fail(strerror(error)); }

Result<void> write_all(int fd, std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return system_failure(errno);
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

Result<void> sync_and_close(UniqueFd file) {
  while (::fsync(file.get()) != 0) {
    if (errno != EINTR) return system_failure(errno);
  }
  if (::close(file.release()) != 0) return system_failure(errno);
  return {};
}

// The temporary file, made when the first byte of the reply arrives, so that a refused
// request leaves nothing behind.
class PartFile {
 public:
  PartFile(const LocalFolder& folder, std::string name) : folder_(folder), name_(std::move(name)) {}

  Result<void> write(std::span<const unsigned char> bytes) {
    TRY(open());
    return write_all(file_.get(), bytes);
  }

  Result<void> open() {
    if (!file_.valid()) file_ = TRY(folder_.create_part_file(name_));
    return {};
  }

  // Synced and closed; the file stays for the rename.
  Result<void> seal() { return sync_and_close(std::move(file_)); }

  // Removes the file if this download made it.
  void discard() {
    if (!file_.valid()) return;
    (void)folder_.remove(name_);
    file_.reset();
  }

 private:
  const LocalFolder& folder_;
  const std::string name_;
  UniqueFd file_;
};

}  // namespace

Result<Json> safe_download(const SafeDeps& deps, const DownloadRequest& request) {
  auto session = TRY(begin_session(deps));
  TRY(vault::check_name(request.name));
  const std::int64_t stored_size = std::max<std::int64_t>(0, request.stored_size);

  const auto folder = TRY(LocalFolder::open(request.folder));
  std::string target = request.name;
  std::uint64_t number = 1;
  while (TRY(folder.has(target))) target = numbered_name(request.name, ++number);

  PartFile part(folder, part_file_name(request.name));
  vault::FileDecryptor reader(
      session.access.key, stored_size,
      [&](std::span<const unsigned char> plain) { return part.write(plain); });
  bool arrived = false;
  std::optional<Error> local_failure;
  const auto& client = session.client;
  auto received = client.send_streamed(
      client.request(api::Method::Get, fmt::format("/nodes/{}/download", request.node_id)),
      [&](std::span<const std::byte> piece) -> tl::expected<void, api::ApiError> {
        arrived = true;
        auto fed = part.open().and_then([&] {
          return reader.feed(
              std::span(reinterpret_cast<const unsigned char*>(piece.data()), piece.size()));
        });
        if (fed) return {};
        local_failure = std::move(fed).error();
        return tl::unexpected(api::ApiError::network(local_failure->text));
      });
  if (!received && !arrived) return disk_failure(received.error());

  Result<void> saved;
  if (local_failure) {
    saved = tl::unexpected(*local_failure);
  } else if (received) {
    saved = reader.finish();
  } else {
    saved = reader.finish(received.error().display_text());
  }
  if (saved) saved = part.open().and_then([&] { return part.seal(); });
  if (!saved) {
    part.discard();
    return tl::unexpected(std::move(saved).error());
  }

  // Something may have taken the name meanwhile: never replace it, take the next number.
  const std::string part_name = part_file_name(request.name);
  for (;;) {
    if (TRY(folder.rename_no_replace(part_name, target))) break;
    do {
      target = numbered_name(request.name, ++number);
    } while (TRY(folder.has(target)));
  }
  return Json(to_valid_utf8((std::filesystem::path(request.folder) / target).string()));
}

}  // namespace ostrel::safe
