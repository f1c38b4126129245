// One copy ("run") of one backup source to the disk: the walk (source_walk.h), the plan
// (run_plan.h), then this executor, which carries the plan out.
//
// It copies each planned file into a snapshot while hashing it, uploads the snapshot into the
// source's folder on the disk ("Резервные копии компьютеров" / device / source name / the file's
// relative path), records what it copied and marks the files that disappeared. It only ever adds
// to the disk.
//
// Runs happen on the backup thread, one at a time. Within a run, the snapshots, the decisions,
// the folders on the disk and every record are made on that thread, and up to the "transfers"
// setting's number of uploads are in flight on workers, each with its own clone of the client
// and its own snapshot (at most that many snapshots exist at once). No lock is held while files
// are read or the disk is called; a source removed meanwhile (its cancellation) stops its run
// before the next file and nothing more is written for it. The first failure that ends a run
// stops new copies; those in flight land and are recorded first.
#pragma once

#include "api/api_client.h"
#include "backup/backup_state.h"
#include "backup/run_plan.h"
#include "backup/source_walk.h"
#include "store/rows.h"

namespace ostrel::backup {

// Runs one copy of `source` with `client`, then records its outcome on the source, emits
// "backup" and removes the scratch folder. A stop requested on `state` ends the copy before its
// next file without an outcome; so does the network's pause, which leaves the source "waiting" and
// asked for again.
void run_source(BackupState& state, const api::ApiClient& client,
                const store::BackupSource& source);

}  // namespace ostrel::backup
