// SyncError: how a sync cycle, and every step inside it, fails.
//
// The six kinds of the disk service's ApiError keep their kind and text; Message carries the
// text of a local failure (a file-system operation, a database statement); Paused says that the
// paused flag stopped the work; Skipped says that one path was left alone for this pass (a
// symbolic link on its way, a name the computer cannot hold, an item this user may not read or
// write, a file where a folder should be or the reverse, a file that changed while the engine
// worked on it, a body unlike the announced node) and the pass goes on with the others. Converts
// implicitly from api::ApiError, from a local Error and from a PathError, so TRY works across them.
#pragma once

#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "api/api_error.h"
#include "base/result.h"
#include "base/rooted_dir.h"

namespace ostrel::engine {

class SyncError {
 public:
  enum class Kind {
    Unauthorized,
    NeedCode,
    Conflict,
    Forbidden,
    Server,
    Network,
    Message,
    Paused,
    Skipped
  };

  SyncError(api::ApiError error);  // NOLINT(google-explicit-constructor): converts on purpose
  SyncError(Error local);          // NOLINT(google-explicit-constructor): a Message
  // A link, a name too long, no access, the wrong kind of item, a changed file: Skipped (with a
  // note for the user unless the file merely changed, which the next pass sees anyway); a full
  // disk and the rest: Message.
  SyncError(PathError local);  // NOLINT(google-explicit-constructor)
  static SyncError message(std::string text) { return SyncError(Kind::Message, std::move(text)); }
  static SyncError paused() { return SyncError(Kind::Paused, {}); }
  // `note` (may be empty) is shown to the user once the pass is over.
  static SyncError skipped(std::string note) { return SyncError(Kind::Skipped, std::move(note)); }

  Kind kind() const noexcept { return kind_; }
  // The server's detail, the transport's text or the local failure text; empty for
  // Unauthorized, NeedCode and Paused.
  const std::string& text() const noexcept { return text_; }
  // The ApiError this came from, for the six service kinds.
  std::optional<api::ApiError> api_error() const;
  // What the user sees: the ApiError's display text, the local text for Message, the pause
  // headline for Paused.
  std::string display_text() const;

  bool operator==(const SyncError&) const = default;

 private:
  SyncError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
};

template <class T>
using SyncResult = tl::expected<T, SyncError>;

}  // namespace ostrel::engine
