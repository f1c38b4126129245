/*
 * Reads the update server's JSON manifest, decides whether it offers a release newer than the
 * running one, and picks this computer's package from it. It also builds and checks the trusted
 * comment a release is signed with. offered_update compares versions first, then package_for tries
 * the platform keys in order and hands the chosen entry to package_of, which requires a url, a
 * signature and a secure address.
 */
#include "updates/manifest.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/web_address.h"

namespace ostrel::updates {
namespace {

using nlohmann::json;

// Nothing when the key is absent or its value is not a JSON string, so a number or null counts as
// missing.
std::optional<std::string> text_at(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The `url` and `signature` of one package entry (an object of the manifest).
Result<Update> package_of(const json& entry) {
  if (!entry.is_object()) return fail("запись пакета в ответе сервера обновлений не читается");
  auto url = text_at(entry, "url");
  auto signature = text_at(entry, "signature");
  if (!url || !signature) return fail("в ответе сервера обновлений нет адреса или подписи пакета");
  if (!is_secure_or_loopback(*url)) {
    return fail(fmt::format("адрес пакета должен начинаться с https://: {}", *url));
  }
  Update update;
  update.url = std::move(*url);
  update.signature = std::move(*signature);
  return update;
}

Result<Update> package_for(const json& manifest, std::span<const std::string> platform_keys) {
  const auto platforms = manifest.find("platforms");
  if (platforms != manifest.end() && platforms->is_object()) {
    for (const std::string& key : platform_keys) {
      // The first key found wins even when its entry is malformed: package_of then fails, and no
      // later key or top-level package is tried.
      if (const auto entry = platforms->find(key); entry != platforms->end()) {
        return package_of(*entry);
      }
    }
  }
  // Reached when `platforms` is missing, is not an object, or holds none of the keys. Either
  // top-level field is enough to try the top level, so a lone url still ends in the missing-field
  // failure.
  if (manifest.contains("url") || manifest.contains("signature")) return package_of(manifest);
  return fail(fmt::format("нет пакета для этой системы ({})",
                          platform_keys.empty() ? "" : platform_keys.front()));
}

}  // namespace

Result<std::optional<Update>> offered_update(std::string_view text, const SemVer& current,
                                             std::span<const std::string> platform_keys) {
  // With exceptions off, bad JSON parses to a discarded value, which is not an object and so fails
  // on the next line.
  const json manifest = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!manifest.is_object()) return fail("ответ сервера обновлений не читается");
  const auto version = text_at(manifest, "version");
  if (!version) return fail("в ответе сервера обновлений нет версии");
  const auto offered = parse_semver(*version);
  if (!offered)
    return fail(fmt::format("неверная версия в ответе сервера обновлений: {}", *version));
  // Never back to an older release, nor the same one again.
  if (!(*offered > current)) return std::nullopt;

  Update update = TRY(package_for(manifest, platform_keys));
  update.version = *version;
  update.notes = text_at(manifest, "notes").value_or("");
  update.pub_date = text_at(manifest, "pub_date");
  return update;
}

std::string release_comment(std::string_view version, std::string_view platform) {
  return fmt::format("ostrel {} {}", version, platform);
}

Result<void> check_signed_release(std::string_view trusted_comment, std::string_view version,
                                  std::string_view platform) {
  std::vector<std::string_view> words;
  // `start <= size` lets an empty text or a trailing space yield a final empty word, and npos from
  // `find` is clamped to the end. For example, "ostrel 0.4.2 linux-x86_64" splits into three
  // words.
  for (size_t start = 0; start <= trusted_comment.size();) {
    const size_t end = std::min(trusted_comment.find(' ', start), trusted_comment.size());
    words.push_back(trusted_comment.substr(start, end - start));
    start = end + 1;
  }
  if (words.size() != 3 || words[0] != "ostrel" || !parse_semver(words[1]) || words[2].empty()) {
    return fail("подпись пакета не называет его версию и систему");
  }
  // Compared as text, not as versions, so the signed version must be spelled exactly like the
  // manifest's.
  if (words[1] != version) {
    return fail(fmt::format("пакет подписан как версия {}, а объявлена {}", words[1], version));
  }
  if (words[2] != platform) {
    return fail(fmt::format("пакет подписан для {}, а эта система — {}", words[2], platform));
  }
  return {};
}

}  // namespace ostrel::updates
