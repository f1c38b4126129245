#include "updates/manifest_updater.h"

#include <sys/utsname.h>

#include <fmt/format.h>

#include "base/web_address.h"
#include "updates/manifest.h"

namespace ostrel::updates {
namespace {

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

}  // namespace

ManifestUpdater::ManifestUpdater(UpdaterConfig config, api::HttpClient http,
                                 std::unique_ptr<PackageInstaller> installer)
    : config_(std::move(config)),
      key_(read_public_key_base64(config_.public_key)),
      http_(std::move(http)),
      installer_(std::move(installer)) {}

Result<std::string> ManifestUpdater::fetch(const std::string& url) const {
  auto reply = http_.send(api::Request{api::Method::Get, url, {}, api::NoBody{}});
  if (!reply) return fail(fetch_error_text(reply.error()));
  return std::move(reply->body);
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
  const std::string manifest = TRY(fetch(config_.endpoint));
  const std::vector<std::string> keys{fmt::format("{}-{}", config_.platform, installer_->kind()),
                                      config_.platform};
  return offered_update(manifest, *current, keys);
}

Result<std::string> ManifestUpdater::download(const Update& update) { return fetch(update.url); }

Result<void> ManifestUpdater::install(const Update& update, const std::string& package) {
  if (!key_) return tl::unexpected(key_.error());
  const std::string signature = TRY(signature_file_from(update.signature));
  TRY(verify_signature(package, signature, *key_));
  return installer_->install(package);
}

Result<void> ManifestUpdater::restart() { return installer_->restart(); }

std::string this_platform() {
  utsname names{};
  if (uname(&names) != 0) return "linux";
  return fmt::format("linux-{}", names.machine);
}

}  // namespace ostrel::updates
