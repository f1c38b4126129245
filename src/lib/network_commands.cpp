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

}  // namespace ostrel::lib
