/*
 * Maps failures from the disk service, local operations and path checks into SyncError kinds, and
 * back again. The service kinds round-trip through api_error, which rebuilds an ApiError from the
 * kind and the kept text. display_text prefers that ApiError's text, then the pause headline, then
 * the raw text.
 */
#include "engine/sync_error.h"

#include "engine/status.h"

namespace ostrel::engine {
namespace {

SyncError::Kind kind_of(api::ApiError::Kind kind) {
  using From = api::ApiError::Kind;
  using To = SyncError::Kind;
  switch (kind) {
    case From::Unauthorized:
      return To::Unauthorized;
    case From::NeedCode:
      return To::NeedCode;
    case From::Conflict:
      return To::Conflict;
    case From::Forbidden:
      return To::Forbidden;
    case From::Server:
      return To::Server;
    case From::Network:
      return To::Network;
  }
  // Reached only if the kind holds a value outside the six enumerators; such a value reads as a
  // server failure.
  return To::Server;
}

}  // namespace

// Keeps the payload as text, so api_error can rebuild an ApiError from kind and text alone.
SyncError::SyncError(api::ApiError error) : kind_(kind_of(error.kind())), text_(error.payload()) {}

SyncError::SyncError(Error local) : kind_(Kind::Message), text_(std::move(local.text)) {}

SyncError::SyncError(PathError local) : kind_(Kind::Message), text_(std::move(local.text)) {
  switch (local.kind) {
    case PathError::Kind::link:
    case PathError::Kind::too_long:
    case PathError::Kind::denied:
    case PathError::Kind::wrong_kind:
      kind_ = Kind::Skipped;
      break;
    case PathError::Kind::changed:
      kind_ = Kind::Skipped;
      text_.clear();
      break;
    case PathError::Kind::no_space:
    case PathError::Kind::other:
      break;
  }
}

std::optional<api::ApiError> SyncError::api_error() const {
  switch (kind_) {
    case Kind::Unauthorized:
      return api::ApiError::unauthorized();
    case Kind::NeedCode:
      return api::ApiError::need_code();
    case Kind::Conflict:
      return api::ApiError::conflict(text_);
    case Kind::Forbidden:
      return api::ApiError::forbidden(text_);
    case Kind::Server:
      return api::ApiError::server(text_);
    case Kind::Network:
      return api::ApiError::network(text_);
    case Kind::Message:
    case Kind::Paused:
    case Kind::Skipped:
      break;
  }
  // The local kinds have no ApiError, which sends display_text to its own fallbacks.
  return std::nullopt;
}

std::string SyncError::display_text() const {
  if (auto api = api_error()) return api->display_text();
  if (kind_ == Kind::Paused) return kMessagePaused;
  return text_;
}

}  // namespace ostrel::engine
