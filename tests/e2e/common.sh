# What the end-to-end scripts share; sourced with the build folder as its argument,
# inside the private session that tests/e2e/run prepares.
#
# Gives: $ostrel, a throw-away $work holding the client's XDG_DATA_HOME,
# XDG_RUNTIME_DIR and HOME (removed at exit with every process in $pids), check,
# ctl, field, wait_for, start_client/stop_client, start_devdisk and admin, the
# demo account's $demo_id and sync folder $folder, and finish.
build="$1"
ostrel="$build/ostrel"
work="$(mktemp -d "${TMPDIR:-/tmp}/ostrel-e2e.XXXXXX")"
export XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/run" HOME="$work/home"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" "$HOME"
chmod 700 "$XDG_RUNTIME_DIR"
folder="$work/home/Синхронизация"
failures=0
pids=()

cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

check() {  # check NAME COMMAND...: runs the command, prints one line
  local name="$1"
  shift
  if "$@"; then
    echo "ok - $name"
  else
    echo "FAIL - $name"
    failures=$((failures + 1))
  fi
}

ctl() { "$ostrel" ctl "$@"; }
field() { ctl state | python3 -c "import json,sys; v=json.load(sys.stdin)[sys.argv[1]]; print('null' if v is None else v)" "$1"; }
field_is() { [ "$(field "$1")" = "$2" ]; }
idle_and_synced() {  # one look at the state, so that a poll is cheap
  ctl state | python3 -c 'import json,sys; s=json.load(sys.stdin); sys.exit(not (s["state"] == "idle" and s["message"] == "Всё синхронизировано"))'
}

wait_for() {  # wait_for SECONDS COMMAND...
  local deadline=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# The client reads a metered connection and the battery from the system bus: the machine's own
# would pause it on a tethered laptop, so it gets none unless a script mocks one
# (OSTREL_E2E_SYSTEM_BUS, the address of tests/support/with-system-bus).
start_client() {  # appends to client.log, so a restarted client's log keeps the earlier ones
  DBUS_SYSTEM_BUS_ADDRESS="${OSTREL_E2E_SYSTEM_BUS:-unix:path=$work/no-system-bus}" \
    "$ostrel" --headless >>"$work/client.log" 2>&1 &
  client_pid=$!
  pids+=("$client_pid")
  wait_for 20 ctl state || return
  # OSTREL_E2E_TRANSFERS: how many files the client moves at once (its default when unset).
  if [ -n "${OSTREL_E2E_TRANSFERS:-}" ]; then
    ctl set_transfers "{\"count\": $OSTREL_E2E_TRANSFERS}" >/dev/null
  fi
}

stop_client() {
  kill -TERM "$client_pid" && wait "$client_pid"
}

login_args() {  # login_args SERVER EMAIL PASSWORD
  printf '{"server": "%s", "email": "%s", "password": "%s", "totp": null}' "$1" "$2" "$3"
}

demo_password=e2e-secret
admin_token="e2e-admin-$$"
start_devdisk() {  # start_devdisk [DEVDISK-ARGS...]: sets $url and $demo_id
  "$build/ostrel-devdisk" --port 0 --demo --demo-password "$demo_password" \
    --admin-token "$admin_token" "$@" >"$work/devdisk.log" 2>&1 &
  pids+=($!)
  wait_for 20 grep -q "listening on" "$work/devdisk.log" || return 1
  url="$(sed -n 's/^listening on //p' "$work/devdisk.log")"
  demo_id="$(admin GET "/admin/accounts?email=demo@ostrel.local" |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')"
}

admin() {  # admin METHOD PATH [CURL-ARGS...]: one call of devdisk's admin interface
  local method="$1" path="$2"
  shift 2
  curl -sf -X "$method" -H "Authorization: Bearer $admin_token" "$@" "$url$path"
}

finish() {  # prints the verdict (with the client's log on failure) and exits with it
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed; client log:"
    sed 's/^/  /' "$work/client.log"
    exit 1
  fi
  echo "${1:-all end-to-end checks passed}"
  exit 0
}
