// One sync pass over one tree (personal or company): brings the folder on disk, the server's
// tree and the entries of the last sync together.
//
// In order: renames and moves made on the server are applied as local renames; the mass-change
// guard may stop the pass; files renamed on the computer become moves on the server; folders are
// created on both sides; every file path is decided and acted on; folders gone on the server are
// cleared. Nothing deleted on the computer is deleted on the server (it is marked missing for the
// user to decide), a file deleted on the server goes to the desktop trash only when it was not
// changed here, and when both sides changed the server's content keeps the name and the local
// one becomes a conflict copy.
//
// Engine thread only.
#pragma once

#include "engine/pass_context.h"
#include "engine/sync_error.h"

namespace ostrel::engine {

// Success, or the first error met, which ends the pass at once (Paused when the paused flag was
// found set or the guard stopped it). Everything done before the error stays done; the next
// pass goes on from there. Its report goes to the pass listener (engine::Shared) in either case.
SyncResult<void> run_pass(PassContext& pass);

}  // namespace ostrel::engine
