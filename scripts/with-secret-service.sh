#!/bin/sh
# with-secret-service.sh CMD [ARGS...]
#
# Runs CMD against a private, throwaway Secret Service: a gnome-keyring daemon (secrets
# component only, no display needed) on a private D-Bus session bus, with its "login"
# collection created and unlocked. HOME, the XDG directories and the bus are all in a
# temporary directory, so no keyring of the machine is reached or changed. The daemon and the
# bus stop, and the directory is removed, when CMD ends; the exit status is CMD's.
#
# CMD sees DBUS_SESSION_BUS_ADDRESS (the private bus), HOME and XDG_*_HOME/XDG_RUNTIME_DIR
# (the temporary tree), and TEST_KEYRING_PASSWORD, the login collection's password (for
# tests that lock the collection and unlock it again).
# Needs dbus-daemon, dbus-bin (dbus-run-session, dbus-send) and gnome-keyring.
set -eu
if [ $# -eq 0 ]; then
  echo "usage: $0 CMD [ARGS...]" >&2
  exit 2
fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/ss-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir -p "$tmp/home" "$tmp/data" "$tmp/config" "$tmp/cache"
mkdir -m 700 "$tmp/run"
# Keyrings go to $XDG_DATA_HOME/keyrings and the daemon's control socket to
# $XDG_RUNTIME_DIR/keyring, so no daemon of the machine is reached.
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" \
  XDG_CACHE_HOME="$tmp/cache" XDG_RUNTIME_DIR="$tmp/run" TEST_KEYRING_PASSWORD=ci-password
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL SSH_AUTH_SOCK

# dbus-run-session ends its bus when the inner shell exits; the daemon then exits too.
dbus-run-session -- sh -eu -c '
  # NameHasOwner never starts a service, unlike a call to the service itself.
  owned() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
      grep -q "boolean true"
  }
  has_login() {
    dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
      org.freedesktop.DBus.Properties.Get string:org.freedesktop.Secret.Service \
      string:Collections 2>/dev/null | grep -q /collection/login
  }
  # A non-empty password on standard input creates the login collection and unlocks it.
  # (--daemonize would return before the daemon owns its name, and the first call would then
  # start a second daemon through D-Bus activation.)
  printf %s "$TEST_KEYRING_PASSWORD" |
    gnome-keyring-daemon --foreground --unlock --components=secrets \
      >"$XDG_RUNTIME_DIR/gkd.log" 2>&1 &
  gkd=$!
  i=0
  until owned && has_login; do
    i=$((i + 1))
    if [ $i -gt 100 ] || ! kill -0 $gkd 2>/dev/null; then
      echo "with-secret-service: gnome-keyring-daemon did not start:" >&2
      cat "$XDG_RUNTIME_DIR/gkd.log" >&2
      exit 1
    fi
    sleep 0.1
  done
  rc=0
  "$@" || rc=$?
  kill $gkd 2>/dev/null || true
  wait $gkd 2>/dev/null || true
  exit $rc
' sh "$@"
