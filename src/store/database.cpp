/*
 * Opens a connection through DatabaseFile and wraps it in a Database with the sync tables or a
 * StateDatabase with the sync and backup tables, both shared.
 */
#include "store/database.h"

namespace ostrel::store {

Result<std::shared_ptr<Database>> Database::open(const std::string& path) {
  auto connection = TRY(DatabaseFile::open_connection(path));
  // PrivateTag keeps construction to these factories.
  return std::make_shared<Database>(PrivateTag{}, std::move(connection), Tables::sync);
}

Result<std::shared_ptr<StateDatabase>> StateDatabase::open(const std::string& path) {
  auto connection = TRY(DatabaseFile::open_connection(path));
  return std::make_shared<StateDatabase>(PrivateTag{}, std::move(connection));
}

}  // namespace ostrel::store
