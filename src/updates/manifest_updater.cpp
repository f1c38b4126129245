/*
 * Offers, downloads and installs updates described by a manifest. check fetches the manifest under
 * a size cap and turns it into an offer. download streams the package into an owner-only file with
 * a fixed name. install checks the package's minisign signature and trusted comment before the
 * installer gets it. Every network read goes through fetch, which breaks the transfer off once the
 * byte limit is passed or the sink fails. The key is decoded once at construction, and a bad key
 * is kept as an error that check and install return.
 */
#include "updates/manifest_updater.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/private_files.h"
#include "base/system_text.h"
#include "base/unique_fd.h"
#include "base/web_address.h"
#include "updates/manifest.h"
#include "updates/package_file.h"

namespace ostrel::updates {
namespace {

namespace fs = std::filesystem;

// Kinds with a meaning of their own map to fixed HTTP codes. Server and network errors use the
// reply's own status, or 0 when there was none.
long status_of(const api::ApiError& error) {
  using Kind = api::ApiError::Kind;
  switch (error.kind()) {
    case Kind::Unauthorized:
      return 401;
    case Kind::NeedCode:
      return 428;
    case Kind::Conflict:
      return 409;
    case Kind::Forbidden:
      return 403;
    case Kind::Server:
    case Kind::Network:
      break;
  }
  return error.status().value_or(0);
}

std::string fetch_error_text(const api::ApiError& error) {
  if (error.kind() == api::ApiError::Kind::Network) return error.display_text();
  return fmt::format("сервер обновлений ответил кодом {}", status_of(error));
}

// "1 МБ", "1 ГБ" or a number of bytes.
std::string size_text(size_t bytes) {
  // Whole gibibytes and mebibytes are shown as such: 1<<30 gives "1 ГБ" and 1<<20 gives "1 МБ".
  // Anything else, such as 1500, is shown in bytes.
  if (bytes % (size_t{1} << 30) == 0) return fmt::format("{} ГБ", bytes >> 30);
  if (bytes % (size_t{1} << 20) == 0) return fmt::format("{} МБ", bytes >> 20);
  return fmt::format("{} байт", bytes);
}

}  // namespace

ManifestUpdater::ManifestUpdater(UpdaterConfig config, api::HttpClient http,
                                 std::unique_ptr<PackageInstaller> installer)
    : config_(std::move(config)),
      key_(read_public_key_base64(config_.public_key)),
      http_(std::move(http)),
      installer_(std::move(installer)) {}

Result<void> ManifestUpdater::fetch(
    const std::string& url, api::Timing timing, size_t limit, const std::string& limit_text,
    const std::function<Result<void>(std::span<const std::byte>)>& sink) const {
  size_t received = 0;
  std::optional<Error> stopped;  // why the sink broke the transfer off
  auto reply = http_.send_streamed(
      api::Request{api::Method::Get, url, {}, api::NoBody{}, timing},
      [&](std::span<const std::byte> piece) -> tl::expected<void, api::ApiError> {
        // Counted before the sink runs, so the piece that crosses the limit is never passed on.
        received += piece.size();
        Result<void> taken = received > limit ? Result<void>(fail(limit_text)) : sink(piece);
        if (taken) return {};
        stopped = std::move(taken.error());
        // The network error only aborts the transfer; the real reason, kept in `stopped`, is what
        // gets returned below.
        return tl::unexpected(api::ApiError::network(stopped->text));
      });
  // Checked before `reply`, since a broken-off transfer also fails the reply and would otherwise
  // be reported as a network error.
  if (stopped) return tl::unexpected(std::move(*stopped));
  if (!reply) return fail(fetch_error_text(reply.error()));
  return {};
}

Result<std::optional<Update>> ManifestUpdater::check() {
  // A key that cannot check anything makes every download pointless.
  if (!key_) return tl::unexpected(key_.error());
  if (!is_secure_or_loopback(config_.endpoint)) {
    return fail("адрес обновлений должен начинаться с https://");
  }
  const auto current = parse_semver(config_.current_version);
  if (!current)
    return fail(fmt::format("версия программы не читается: {}", config_.current_version));
  std::string manifest;
  TRY(fetch(config_.endpoint, api::Timing::call, config_.manifest_limit,
            fmt::format("ответ сервера обновлений больше {}", size_text(config_.manifest_limit)),
            [&](std::span<const std::byte> piece) -> Result<void> {
              manifest.append(reinterpret_cast<const char*>(piece.data()), piece.size());
              return {};
            }));
  // Most specific key first, for example "linux-x86_64-deb" and then "linux-x86_64".
  const std::vector<std::string> keys{fmt::format("{}-{}", config_.platform, installer_->kind()),
                                      config_.platform};
  return offered_update(manifest, *current, keys);
}

Result<PackageFile> ManifestUpdater::download(const Update& update) {
  if (auto made = make_private_folder(config_.download_dir); !made) {
    return fail(fmt::format("{}: {}", config_.download_dir.string(), system_text(made.error())));
  }
  // A fixed name: nothing of the server's naming reaches a path.
  const fs::path path = config_.download_dir / "ostrel-update.package";
  UniqueFd fd = TRY(create_package_file(path));
  // If fetch or close fails, this object is destroyed and the partial file is removed with it. On
  // success it is returned, and the caller takes over that removal.
  PackageFile package(path);  // removed again unless the download succeeds
  TRY(fetch(update.url, api::Timing::transfer, config_.package_limit,
            fmt::format("пакет больше {}", size_text(config_.package_limit)),
            [&](std::span<const std::byte> piece) { return write_all(fd.get(), piece, path); }));
  // release hands the descriptor over so that it is closed exactly once. A failing close is
  // reported, because the written data may not all have reached the file.
  if (::close(fd.release()) != 0) {
    return fail(
        fmt::format("не удалось записать пакет в {}: {}", path.string(), system_text(errno)));
  }
  return package;
}

Result<void> ManifestUpdater::install(const Update& update, const PackageFile& package) {
  if (!key_) return tl::unexpected(key_.error());
  const std::string signature = TRY(signature_file_from(update.signature));
  const SignedFile signed_file = TRY(verify_file_signature(package.path(), signature, *key_));
  // The comment must name the manifest's version and the platform the package kind is signed for.
  // A genuinely signed package for another release or system is refused.
  TRY(check_signed_release(signed_file.trusted_comment, update.version,
                           signed_platform(config_.platform, installer_->kind())));
  return installer_->install(VerifiedPackage{package.path(), update.version, signed_file.sha256});
}

bool ManifestUpdater::installs_without_asking() const {
  return !installer_->asks_for_administrator();
}

Result<void> ManifestUpdater::restart() { return installer_->restart(); }

std::string this_platform() {
  utsname names{};
  // Falls back to a bare "linux" when the kernel cannot be asked.
  if (uname(&names) != 0) return "linux";
  return fmt::format("linux-{}", names.machine);
}

std::string signed_platform(const std::string& platform, std::string_view kind) {
  return kind == "deb" ? platform + "-deb" : platform;
}

}  // namespace ostrel::updates
