#!/usr/bin/env bash
# Usage: with-desktop.sh COMMAND [ARGS...] — runs COMMAND on a private X desktop (Xvfb 1920x1080 + openbox) inside its own D-Bus session bus and private XDG_RUNTIME_DIR; prints DISPLAY to stderr only on failure; exits with COMMAND's code.
set -euo pipefail
# A desktop of its own also means namespaces of its own: no display, socket or lock shared with others.
[ -n "${VELDRAKE_ISOLATED:-}" ] || exec "$(dirname "$0")/../isolate.sh" "$0" "$@"

runtime=$(mktemp -d "${TMPDIR:-/tmp}/veldrake-desktop.XXXXXX")
chmod 0700 "$runtime"
xvfb_pid="" wm_pid=""
cleanup() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$runtime"
}
trap cleanup EXIT

# The server picks a free display number and writes it to the fd we give it.
Xvfb -displayfd 3 -screen 0 "${VELDRAKE_SCREEN:-1920x1080x24}" -nolisten tcp -noreset \
  3>"$runtime/display" >"$runtime/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 300); do
  [ -s "$runtime/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$runtime/xvfb.log" >&2; exit 1; }
  sleep 0.1
done
[ -s "$runtime/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$runtime/display")"

openbox --sm-disable >"$runtime/openbox.log" 2>&1 &
wm_pid=$!
wm_ready=
for _ in $(seq 300); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && { wm_ready=1; break; }
  kill -0 "$wm_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$wm_ready" ]; then
  echo "with-desktop.sh: the window manager did not start" >&2
  cat "$runtime/openbox.log" "$runtime/xvfb.log" >&2
  exit 1
fi

export XDG_RUNTIME_DIR="$runtime"
export GDK_BACKEND=x11 NO_AT_BRIDGE=1
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
set +e
dbus-run-session -- "$@"
code=$?
set -e
[ "$code" = 0 ] || echo "with-desktop.sh: '$*' exited with $code on DISPLAY=$DISPLAY" >&2
exit "$code"
