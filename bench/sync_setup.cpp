/*
 * Builds a signed-in sync client for benchmarks. signed_in_engine logs a device in, opens state.db
 * and company.db under a home folder, records the sync folder in settings and wraps everything in
 * an engine::Shared. BenchState::create makes a unique temporary folder and starts an in-process
 * devdisk with one account. It optionally puts a delaying relay in front, then signs an engine in
 * through client_url. The destructor tears these down in dependency order and deletes the folder.
 */
#include "sync_setup.h"

#include <stdlib.h>

#include <system_error>

#include "api/session.h"
#include "store/database.h"
#include "store/settings_keys.h"

namespace ostrel::bench {

namespace fs = std::filesystem;

Result<std::unique_ptr<engine::Shared>> signed_in_engine(const std::string& url,
                                                         const std::string& email,
                                                         const std::string& password,
                                                         const fs::path& home, const fs::path& root,
                                                         services::Deps deps) {
  auto login = api::device_login(
      url, {.email = email, .password = password, .totp = std::nullopt, .device_name = "bench-pc"});
  if (!login) return fail("device login failed: " + login.error().display_text());
  auto client = api::ApiClient::create(url, login->token);
  if (!client) return fail("no client: " + client.error().text);
  auto state_db = TRY(store::StateDatabase::open((home / "state.db").string()));
  auto company_db = TRY(store::Database::open((home / "company.db").string()));
  // Stores the sync folder path in state.db's settings before the database is moved into Services.
  TRY(state_db->settings().set(store::kFolderKey, root.string()));
  return std::make_unique<engine::Shared>(
      std::make_shared<services::Services>(deps, std::move(state_db), std::move(company_db),
                                           std::move(*client)),
      engine::StatusRecord{});
}

Result<std::unique_ptr<BenchState>> BenchState::create(const fs::path& parent,
                                                       std::chrono::microseconds one_way) {
  std::unique_ptr<BenchState> state(new BenchState());
  // mkdtemp replaces the trailing six X's in place, so on success pattern holds the path of the
  // folder it created.
  std::string pattern = (parent / "ostrel-sync-bench.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr)
    return fail("cannot create a folder in " + parent.string());
  state->home = pattern;
  state->root = state->home / "Ostrel";
  std::error_code error;
  fs::create_directories(state->root, error);
  if (error) return fail(error.message());

  // On disk (WAL, no sync per commit), so that the server's state stays out of the
  // process's memory figures.
  auto disk = devdisk::Server::start({.data_file = (state->home / "devdisk.db").string()});
  if (!disk) return fail("devdisk: " + disk.error().text);
  state->disk = std::move(*disk);
  auto account = state->disk->create_account("bench@example.com", "password1", "Bench");
  if (!account) return fail("devdisk account refused");
  state->account_ = *account;
  // A zero or negative delay starts no relay, and client_url then falls back to devdisk's own
  // address.
  if (one_way > std::chrono::microseconds::zero()) {
    state->relay =
        TRY(Relay::start("127.0.0.1", static_cast<std::uint16_t>(state->disk->port()), one_way));
  }

  // The credentials must match the account created above, or the device login fails.
  state->shared = TRY(signed_in_engine(
      state->client_url(), "bench@example.com", "password1", state->home, state->root,
      services::Deps{state->events, state->passwords, state->trash, state->clock}));
  return state;
}

std::string BenchState::client_url() const {
  return relay ? "http://127.0.0.1:" + std::to_string(relay->port()) : disk->url();
}

// The engine's client points at the relay or devdisk, and the relay forwards to devdisk, so each
// is reset before what it depends on.
BenchState::~BenchState() {
  shared.reset();
  relay.reset();
  disk.reset();
  std::error_code error;
  // The error_code overload keeps remove_all from throwing in a destructor.
  if (!home.empty()) fs::remove_all(home, error);
}

}  // namespace ostrel::bench
