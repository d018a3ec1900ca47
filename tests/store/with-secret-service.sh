#!/usr/bin/env bash
# Runs a test program inside a private D-Bus session with a fresh, unlocked GNOME Keyring,
# so Secret Service tests never touch the user's own keyring. Where no session bus can be
# started, the program still runs and is told why (KVL_SECRET_SERVICE_SKIP); it then skips.
set -euo pipefail

program=$1
shift

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kvl-keyring-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/run"
export HOME=$scratch XDG_DATA_HOME=$scratch/data XDG_CONFIG_HOME=$scratch/config
export XDG_CACHE_HOME=$scratch/cache XDG_RUNTIME_DIR=$scratch/run
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL

for tool in dbus-run-session gnome-keyring-daemon gdbus; do
  if ! command -v "$tool" >/dev/null; then
    KVL_SECRET_SERVICE_SKIP="$tool is not installed (scripts/install-deps installs it)" \
      exec "$program" "$@"
  fi
done
if ! dbus-run-session -- true 2>/dev/null; then
  KVL_SECRET_SERVICE_SKIP="dbus-run-session cannot start a session bus here" \
    exec "$program" "$@"
fi

# Inside the session: start the keyring (a new login keyring unlocked with a throwaway
# password), wait until it owns the Secret Service name, run the program, stop the keyring.
# shellcheck disable=SC2016
exec dbus-run-session -- bash -c '
  set -u
  program=$1; shift
  printf throwaway | gnome-keyring-daemon --foreground --unlock --components=secrets \
    >"$HOME/keyring.out" 2>&1 &
  keyring=$!
  owned=false
  for _ in $(seq 100); do
    if gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
         --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null |
       grep -q true; then
      owned=true
      break
    fi
    sleep 0.1
  done
  if [[ $owned != true ]]; then
    echo "gnome-keyring-daemon did not take the Secret Service name:" >&2
    cat "$HOME/keyring.out" >&2
    kill "$keyring" 2>/dev/null
    exit 1
  fi
  status=0
  "$program" "$@" || status=$?
  kill "$keyring" 2>/dev/null
  wait "$keyring" 2>/dev/null
  exit "$status"
' bash "$program" "$@"
