/*
 * Implements the sign-in commands as thin steps over the account and api modules. login checks the
 * address before account::sign_in, logout returns null whatever happens, and the two confirmation
 * commands work on a clone of the current client. Errors go back as their display text, and
 * success without data as JSON null.
 */
#include "lib/sign_in.h"

#include "account/account.h"
#include "api/session.h"
#include "base/utf8.h"
#include "base/web_address.h"

namespace ostrel::lib {
namespace {

constexpr size_t kDeviceNameChars = 100;

// The three pieces of app state that the account calls take together.
account::Parts parts_of(const AppState& app) { return {*app.shared, *app.backup, *app.safe}; }

}  // namespace

Result<std::string> check_server_address(std::string_view typed) {
  std::string address = api::normalize_server(typed);
  if (is_secure_or_loopback(address)) return address;
  return fail(kBadAddressText);
}

std::string device_name_from(std::string_view host_name) {
  // Invalid UTF-8 is repaired before the cut, so the cut counts characters rather than bytes.
  return utf8_prefix(to_valid_utf8(host_name), kDeviceNameChars);
}

CommandResult login(const AppState& app, const LoginInput& input, const std::string& device_name,
                    api::HttpSettings settings) {
  auto server = check_server_address(input.server);
  // An address that fails the check never reaches the network.
  if (!server) return tl::unexpected(server.error().text);
  auto signed_in = account::sign_in(
      parts_of(app), {*server, input.email, input.password, input.totp}, device_name, settings);
  if (!signed_in) return tl::unexpected(signed_in.error().text);
  return Json(nullptr);
}

CommandResult logout(const AppState& app) {
  account::sign_out(parts_of(app));
  return Json(nullptr);
}

CommandResult submit_factor(const AppState& app, const std::string& id, const std::string& factor,
                            const std::string& code) {
  // A failed clone ends the command with that error's text.
  auto client = app.services->current_client().clone();
  if (!client) return tl::unexpected(client.error().text);
  auto confirmation = api::submit_factor(*client, id, factor, code);
  if (!confirmation) return tl::unexpected(confirmation.error().ui_text());
  // Only a completed confirmation wakes the engine.
  if (api::confirmation_completed(*confirmation)) app.shared->wake();
  return std::move(*confirmation);
}

CommandResult cancel_confirmation(const AppState& app, const std::string& id) {
  auto client = app.services->current_client().clone();
  // A failed clone and a failed cancel both still give null.
  if (client) (void)api::cancel_confirmation(*client, id);
  return Json(nullptr);
}

}  // namespace ostrel::lib
