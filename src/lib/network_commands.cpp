#include "lib/network_commands.h"

#include <fmt/format.h>

#include "store/settings_keys.h"

namespace ostrel::lib {

api::ProxyChoice kept_proxy_choice(store::Database& state_db) {
  const auto kept = state_db.settings().get(store::kProxyKey);
  if (!kept || !*kept) return {};
  const Json json = Json::parse(**kept, nullptr, false);
  return api::proxy_choice_from_json(json).value_or(api::ProxyChoice{});
}

CommandResult network_state(const api::ProxySwitch& proxy) {
  const api::ProxyChoice choice = proxy.get();
  Json shown = api::proxy_choice_to_json(choice);
  shown["passwordSet"] = !choice.password.empty();
  return Json{{"proxy", std::move(shown)}};
}

CommandResult set_network(store::Database& state_db, api::ProxySwitch& proxy,
                          platform::PasswordStore& proxy_passwords, const Json& proxy_input) {
  auto choice = api::proxy_choice_from_json(proxy_input);
  if (!choice) return tl::unexpected(Rejection("Неверные настройки прокси"));
  const auto password = proxy_input.find("password");
  if (password != proxy_input.end() && !password->is_null() && !password->is_string()) {
    return tl::unexpected(Rejection("Неверные настройки прокси"));
  }
  choice->password = proxy.get().password;
  if (password != proxy_input.end() && password->is_string()) {
    choice->password = password->get<std::string>();
    const auto stored = choice->password.empty() ? proxy_passwords.remove()
                                                 : proxy_passwords.write(choice->password);
    if (!stored) {
      return tl::unexpected(
          Rejection(fmt::format("Не удалось сохранить пароль прокси: {}", stored.error().text)));
    }
  }
  if (auto kept =
          state_db.settings().set(store::kProxyKey, api::proxy_choice_to_json(*choice).dump());
      !kept) {
    return tl::unexpected(Rejection(kept.error().text));
  }
  proxy.set(std::move(*choice));
  return network_state(proxy);
}

tl::expected<PauseSettings, Rejection> read_pause_settings(const Json& input, PauseSettings now) {
  constexpr const char* kRefusal = "Неверные настройки паузы";
  if (!input.is_object()) return tl::unexpected(Rejection(kRefusal));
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
  if (auto kept = keep_pause_settings(state_db, settings); !kept) {
    return tl::unexpected(Rejection(kept.error().text));
  }
  pause.set_settings(settings);
  return pause.to_json();
}

Json with_pause_state(Json network, const NetworkPause& pause) {
  network.update(pause.to_json());
  return network;
}

}  // namespace ostrel::lib
