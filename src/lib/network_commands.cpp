/*
 * Reads and changes the network settings: the proxy choice, the speed limits and the pause
 * settings. set_network first parses every part it is given, refusing the whole command on any bad
 * part. It then keeps the parts in order: proxy, limits, pause. Each keeper writes the store
 * before it updates the live object (proxy switch, bandwidth budget or network pause). Limits are
 * KiB a second in settings and JSON, but bytes a second in the budget, where 0 means no limit.
 * network_state reads back from the live objects, not from the database.
 */
#include "lib/network_commands.h"

#include <fmt/format.h>

#include <string>

#include "store/settings_keys.h"

namespace ostrel::lib {
namespace {

// This is the factor between KiB in settings and JSON and bytes in the bandwidth budget.
constexpr std::uint64_t kBytesInKiB = 1024;

// password_given tells keep_proxy whether the password store must be written; otherwise the choice
// carries the password already in force.
struct CheckedProxy {
  api::ProxyChoice choice;
  bool password_given = false;
};

tl::expected<CheckedProxy, Rejection> checked_proxy(const api::ProxySwitch& proxy,
                                                    const Json& proxy_input) {
  auto choice = api::proxy_choice_from_json(proxy_input);
  if (!choice) return tl::unexpected(Rejection("Неверные настройки прокси"));
  // "password" may be left out, null or a string; any other type is refused.
  const auto password = proxy_input.find("password");
  if (password != proxy_input.end() && !password->is_null() && !password->is_string()) {
    return tl::unexpected(Rejection("Неверные настройки прокси"));
  }
  // Starting from the password in force keeps it when none is given. A given "" makes keep_proxy
  // remove the stored one.
  choice->password = proxy.get().password;
  const bool given = password != proxy_input.end() && password->is_string();
  if (given) choice->password = password->get<std::string>();
  return CheckedProxy{std::move(*choice), given};
}

tl::expected<void, Rejection> keep_proxy(store::Database& state_db, api::ProxySwitch& proxy,
                                         platform::PasswordStore& proxy_passwords,
                                         CheckedProxy checked) {
  api::ProxyChoice& choice = checked.choice;
  if (checked.password_given) {
    // A failure here rejects before the settings are touched, so the previous choice stays in
    // force.
    const auto stored = choice.password.empty() ? proxy_passwords.remove()
                                                : proxy_passwords.write(choice.password);
    if (!stored) {
      return tl::unexpected(
          Rejection(fmt::format("Не удалось сохранить пароль прокси: {}", stored.error().text)));
    }
  }
  // The settings are written before proxy.set, so a failed write leaves the live switch unchanged.
  if (auto kept = state_db.settings().set(store::kProxyKey, api::proxy_choice_to_json(choice).dump());
      !kept) {
    return tl::unexpected(Rejection(kept.error().text));
  }
  proxy.set(std::move(choice));
  return {};
}

// --- Speed limits ---

std::optional<std::int64_t> kept_limit(store::Database& state_db, const char* key) {
  // Both a read error and a missing value give no limit.
  return state_db.settings().read_speed_limit(key).value_or(std::nullopt);
}

std::optional<std::int64_t> limit_in_force(const api::BandwidthBudget& bandwidth,
                                           api::Direction direction) {
  const std::uint64_t bytes = bandwidth.limit(direction);
  // In the budget, 0 bytes means unlimited.
  if (bytes == 0) return std::nullopt;
  // Integer division: 1536 bytes shows as 1 KiB. Limits set through apply_speed_limits are always
  // whole multiples of 1024.
  return static_cast<std::int64_t>(bytes / kBytesInKiB);
}

tl::expected<void, Rejection> keep_speed_limits(store::Database& state_db,
                                                api::BandwidthBudget& bandwidth,
                                                const SpeedLimits& limits) {
  const auto text = [](const std::optional<std::int64_t>& kib) {
    // No limit is stored as "0".
    return std::to_string(kib.value_or(0));
  };
  for (const auto& [key, kib] : {std::pair{store::kUploadLimitKey, limits.upload_kib},
                                 std::pair{store::kDownloadLimitKey, limits.download_kib}}) {
    if (auto kept = state_db.settings().set(key, text(kib)); !kept) {
      return tl::unexpected(Rejection(kept.error().text));
    }
  }
  // The live budget changes only after both settings writes have succeeded.
  apply_speed_limits(bandwidth, limits);
  return {};
}

}  // namespace

api::ProxyChoice kept_proxy_choice(store::Database& state_db) {
  const auto kept = state_db.settings().get(store::kProxyKey);
  // A missing key or a failed read gives a default ProxyChoice, as does unparsable JSON below.
  if (!kept || !*kept) return {};
  const Json json = Json::parse(**kept, nullptr, false);
  return api::proxy_choice_from_json(json).value_or(api::ProxyChoice{});
}

CommandResult network_state(const api::ProxySwitch& proxy, const api::BandwidthBudget& bandwidth,
                            const NetworkPause* pause) {
  const api::ProxyChoice choice = proxy.get();
  Json shown = api::proxy_choice_to_json(choice);
  // Only whether a password exists is shown, never its text.
  shown["passwordSet"] = !choice.password.empty();
  Json state{{"proxy", std::move(shown)},
             {"limits", speed_limits_json(speed_limits_in_force(bandwidth))}};
  if (pause != nullptr) state = with_pause_state(std::move(state), *pause);
  return state;
}

CommandResult set_network(const NetworkTargets& targets, const Json& proxy_input,
                          const Json& limits_input, const Json& pause_input) {
  // At least one part must be given.
  if (proxy_input.is_null() && limits_input.is_null() && pause_input.is_null()) {
    return tl::unexpected(Rejection("Команда set_network: нет ни proxy, ни limits, ни pause"));
  }
  std::optional<CheckedProxy> proxy;
  if (!proxy_input.is_null()) {
    // The password store is required whenever a proxy part is given, even one without a password.
    if (targets.proxy_passwords == nullptr)
      return tl::unexpected(Rejection("Хранилище паролей недоступно"));
    proxy = TRY(checked_proxy(targets.proxy, proxy_input));
  }
  std::optional<SpeedLimits> limits;
  if (!limits_input.is_null()) {
    // Limits are parsed over those in force, so a left-out key keeps its current value.
    limits = TRY(speed_limits_from_json(limits_input, speed_limits_in_force(targets.bandwidth)));
  }
  std::optional<PauseSettings> pause;
  if (!pause_input.is_null()) {
    if (targets.pause == nullptr) return tl::unexpected(Rejection("Пауза по сети недоступна"));
    pause = TRY(read_pause_settings(pause_input, targets.pause->settings()));
  }
  // Nothing is changed until every given part has parsed. A later keeper that fails leaves the
  // earlier parts already stored and in force.
  if (proxy) {
    TRY(keep_proxy(targets.state_db, targets.proxy, *targets.proxy_passwords, std::move(*proxy)));
  }
  if (limits) TRY(keep_speed_limits(targets.state_db, targets.bandwidth, *limits));
  if (pause) TRY(set_network_pause(targets.state_db, *targets.pause, *pause));
  return network_state(targets.proxy, targets.bandwidth, targets.pause);
}

// --- Speed limits ---

SpeedLimits kept_speed_limits(store::Database& state_db) {
  return SpeedLimits{kept_limit(state_db, store::kUploadLimitKey),
                     kept_limit(state_db, store::kDownloadLimitKey)};
}

void apply_speed_limits(api::BandwidthBudget& bandwidth, const SpeedLimits& limits) {
  const auto bytes = [](const std::optional<std::int64_t>& kib) {
    // For example, 100 KiB becomes 102400 bytes, and none becomes 0, which means unlimited.
    return static_cast<std::uint64_t>(kib.value_or(0)) * kBytesInKiB;
  };
  bandwidth.set_limit(api::Direction::up, bytes(limits.upload_kib));
  bandwidth.set_limit(api::Direction::down, bytes(limits.download_kib));
}

SpeedLimits speed_limits_in_force(const api::BandwidthBudget& bandwidth) {
  return SpeedLimits{limit_in_force(bandwidth, api::Direction::up),
                     limit_in_force(bandwidth, api::Direction::down)};
}

Json speed_limits_json(const SpeedLimits& limits) {
  const auto shown = [](const std::optional<std::int64_t>& kib) {
    return kib ? Json(*kib) : Json(nullptr);
  };
  return Json{{"uploadKiB", shown(limits.upload_kib)},
              {"downloadKiB", shown(limits.download_kib)}};
}

tl::expected<SpeedLimits, Rejection> speed_limits_from_json(const Json& input,
                                                            const SpeedLimits& current) {
  if (!input.is_object()) return tl::unexpected(Rejection(std::string(kBadSpeedLimitText)));
  // Keys that are left out keep their values from `current`.
  SpeedLimits limits = current;
  for (const auto& [key, limit] : {std::pair{"uploadKiB", &limits.upload_kib},
                                   std::pair{"downloadKiB", &limits.download_kib}}) {
    const auto value = input.find(key);
    if (value == input.end()) continue;
    if (value->is_null()) {
      *limit = std::nullopt;
      continue;
    }
    // A whole number only: 2.0 passes as the dispatcher lets it, 2.5 or "2" or true do not.
    std::optional<std::int64_t> whole;
    if (value->is_number_integer()) {
      whole = value->get<std::int64_t>();
      // An unsigned value above the maximum is cleared before conversion, so it fails the range
      // check below. Negative integers fail the `< 1` check.
      if (value->is_number_unsigned() && value->get<std::uint64_t>() > store::kMaxSpeedLimitKiB)
        whole = std::nullopt;
    } else if (value->is_number_float()) {
      const double number = value->get<double>();
      // The range is checked before the cast so that the cast stays within int64. For example, 2.0
      // gives 2, 2.5 fails the equality and 0.0 fails `>= 1`.
      if (number >= 1 && number <= store::kMaxSpeedLimitKiB &&
          number == static_cast<double>(static_cast<std::int64_t>(number)))
        whole = static_cast<std::int64_t>(number);
    }
    if (!whole || *whole < 1 || *whole > store::kMaxSpeedLimitKiB)
      return tl::unexpected(Rejection(std::string(kBadSpeedLimitText)));
    *limit = *whole;
  }
  // Any other key refuses the whole input, even when uploadKiB or downloadKiB was valid.
  for (const auto& [key, value] : input.items()) {
    if (key != "uploadKiB" && key != "downloadKiB")
      return tl::unexpected(Rejection(std::string(kBadSpeedLimitText)));
  }
  return limits;
}

tl::expected<PauseSettings, Rejection> read_pause_settings(const Json& input, PauseSettings now) {
  constexpr const char* kRefusal = "Неверные настройки паузы";
  if (!input.is_object()) return tl::unexpected(Rejection(kRefusal));
  // Only booleans are taken. Unlike the speed limits, unknown keys are ignored here.
  for (const auto& [key, target] :
       {std::pair{"onMetered", &now.on_metered}, std::pair{"onBattery", &now.on_battery}}) {
    const auto given = input.find(key);
    if (given == input.end()) continue;
    if (!given->is_boolean()) return tl::unexpected(Rejection(kRefusal));
    *target = given->get<bool>();
  }
  return now;
}

CommandResult set_network_pause(store::Database& state_db, NetworkPause& pause,
                                const PauseSettings& settings) {
  // The settings are stored first, so a failed write leaves the live pause unchanged.
  if (auto kept = keep_pause_settings(state_db, settings); !kept) {
    return tl::unexpected(Rejection(kept.error().text));
  }
  pause.set_settings(settings);
  return pause.to_json();
}

Json with_pause_state(Json network, const NetworkPause& pause) {
  // update merges the pause's top-level keys, replacing any of the same name.
  network.update(pause.to_json());
  return network;
}

}  // namespace ostrel::lib
