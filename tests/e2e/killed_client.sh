#!/usr/bin/env bash
# A client killed with SIGKILL at random moments of its first sync loses nothing.
# Files are made on both sides (some only in the folder, some only on the disk, a few
# the same on both), devdisk cuts uploads into small parts and answers every call a
# little late, and the client is killed and started again KILLS times while it
# syncs. Once it has settled, the folder and the disk must hold exactly the files
# made, with the same contents, each once, and nothing else outside ".ostrel".
# Arguments: BUILD SEED [FILES] [KILLS]; the seed picks the files and the moments.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/common.sh" "$1"
seed="$2" files="${3:-200}" kills="${4:-3}"
RANDOM="$seed"
# An even seed moves one file at a time, an odd one several at once.
if [ $((seed % 2)) -eq 0 ]; then
  export OSTREL_E2E_TRANSFERS=1
  mode="one at a time"
else
  mode="several at once"
fi
trees() { python3 "$here/trees.py" "$@"; }

start_devdisk --part-size 1024 || { echo "FAIL - devdisk did not start"; exit 1; }
stage="$work/stage"
trees make "$stage" "$seed" "$files"
mkdir -p "$folder" "$stage/local" "$stage/remote"
cp -a "$stage/local/." "$folder/"
trees put "$stage/remote" "$url" "$admin_token" "$demo_id" || { echo "FAIL - files not put on the disk"; exit 1; }
{ trees local "$stage/local" && trees local "$stage/remote"; } | sort -u >"$work/expected.list"
admin POST /admin/faults -H 'Content-Type: application/json' \
  -d '{"path": "/api/v1/*", "action": "delay", "delay_ms": 5, "times": 1000000000}' >/dev/null

signed_in() {
  login_args "$url" demo@ostrel.local "$demo_password" | ctl login - >/dev/null &&
    ctl set_folder "{\"folder\": \"$folder\"}" >/dev/null
}
kill_and_restart() {  # after a random 0.2–3 s of syncing
  sleep "$(printf '%d.%03d' $((RANDOM % 3)) $((RANDOM % 1000)))"
  sleep 0.2
  kill -KILL "$client_pid" && wait "$client_pid" 2>/dev/null
  start_client
}
settled() {  # two finished cycles with nothing to do, the watcher's echo included
  wait_for 120 idle_and_synced && sleep 2 && wait_for 60 idle_and_synced
}
same_as_made() {  # same_as_made LIST: the listing holds exactly the files made
  diff --unchanged-line-format= --old-line-format='  missing: %L' \
    --new-line-format='  extra:   %L' "$work/expected.list" "$1" >"$1.diff"
  local status=$?
  head -n 20 "$1.diff"
  return "$status"
}

check "seed $seed: client starts, signs in and syncs $files files, $mode" \
  eval 'start_client && signed_in'
for ((k = 1; k <= kills; k++)); do
  check "seed $seed: killed with SIGKILL and started again ($k)" kill_and_restart
done
if ! check "seed $seed: the client settles" settled; then
  ctl state | sed 's/^/  state: /'
fi
trees local "$folder" >"$work/folder.list"
trees disk "$url" "$admin_token" "$demo_id" >"$work/disk.list"
check "seed $seed: the folder holds exactly the files made, nothing more" \
  same_as_made "$work/folder.list"
check "seed $seed: the disk holds exactly the files made, each once" \
  same_as_made "$work/disk.list"
leftovers="$(find "$folder/.ostrel" -name '*.part' 2>/dev/null | wc -l)"
[ "$leftovers" -eq 0 ] || echo "note - seed $seed: $leftovers partial download(s) left in .ostrel"
finish "seed $seed: nothing lost"
