#!/usr/bin/env bash
# The program against the sample data service (make demo):  scripts/demo.sh
# Builds build-demo/veldrake with the data origin https://localhost:47443 and the test root trusted,
# writes the sample data to build-demo/sample-data, serves it over HTTPS (requests logged to
# build-demo/data-service.log) and runs the program with its home in build-demo/home. The first run
# chooses the first sample pro so the wallpaper plays; DEMO_PICKER=1 starts with the settings window
# instead, DEMO_FRESH=1 forgets earlier runs. With a DISPLAY the program runs until it quits; without
# one it runs on a private Xvfb with openbox for DEMO_SECONDS (default 12), saves
# build-demo/demo-screenshot.png, prints its path and stops.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
B=$ROOT/build-demo
PORT=47443
JOBS=${JOBS:-$(nproc)}
SECONDS_TO_RUN=${DEMO_SECONDS:-12}

pids=()
cleanup() {
    local pid
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        pid=${pids[i]}
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

tools/sample-data/make-certs.sh "$B/test-ca"
cmake -S . -B "$B" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELDRAKE_TESTS=OFF -DVELDRAKE_BENCH=OFF \
    -DVELDRAKE_SITE_HOST=localhost:$PORT "-DVELDRAKE_EXTRA_CA=$B/test-ca/ca.pem" >/dev/null
cmake --build "$B" -j"$JOBS" --target veldrake

if [[ ! -s $B/sample-data/index.json || tools/sample-data/generate.py -nt $B/sample-data/index.json ]]; then
    rm -rf "$B/sample-data"
    python3 tools/sample-data/generate.py "$B/sample-data"
fi

if (exec 3<>/dev/tcp/127.0.0.1/$PORT) 2>/dev/null; then
    echo "demo: port $PORT is taken (another demo running?)" >&2
    exit 1
fi
rm -f "$B/data-service.port"
python3 tools/sample-data/serve.py --root "$B/sample-data" --cert "$B/test-ca/server.pem" \
    --key "$B/test-ca/server.key" --port $PORT --port-file "$B/data-service.port" --log "$B/data-service.log" &
pids+=($!)
for _ in $(seq 100); do [[ -s $B/data-service.port ]] && break; sleep 0.1; done
[[ -s $B/data-service.port ]] || { echo "demo: the sample data service did not start" >&2; exit 1; }

HOME_DIR=$B/home
[[ ${DEMO_FRESH:-0} == 1 ]] && rm -rf "$HOME_DIR"
CONFIG=$HOME_DIR/.config/app.veldrake.desktop/config.json
if [[ ${DEMO_PICKER:-0} != 1 && ! -e $CONFIG ]]; then
    mkdir -p "$(dirname "$CONFIG")"
    python3 - "$B/sample-data/index.json" "$CONFIG" <<'EOF'
import json, sys
pro = json.load(open(sys.argv[1]))["pros"][0]
top = max(pro["maps"].values())
map_id = sorted(m for m, n in pro["maps"].items() if n == top)[0]
settings = {"sid": pro["sid"], "map": map_id, "speed": 2, "lang": None, "paused": False, "view": "all",
            "fire": True, "util": True, "hud": True, "hide": [], "fps": 30, "quality": "mid", "battery": "save",
            "full": True}
open(sys.argv[2], "w").write(json.dumps(settings, indent=2))
EOF
fi
mkdir -p "$HOME_DIR"
export HOME=$HOME_DIR XDG_CONFIG_HOME=$HOME_DIR/.config XDG_CACHE_HOME=$HOME_DIR/.cache
echo "demo: data service https://localhost:$PORT/wall/data/ (log: $B/data-service.log)"

if [[ -n ${DISPLAY:-} ]]; then
    "$B/veldrake"
    exit
fi

# No display: a private X server, a window manager and a session bus for the tray.
DISPLAY_NO=
for n in $(seq 90 140); do
    if [[ ! -e /tmp/.X11-unix/X$n && ! -e /tmp/.X$n-lock ]]; then DISPLAY_NO=$n; break; fi
done
[[ -n $DISPLAY_NO ]] || { echo "demo: no free X display number" >&2; exit 1; }
Xvfb ":$DISPLAY_NO" -screen 0 1920x1080x24 -nolisten tcp >"$B/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -e /tmp/.X11-unix/X$DISPLAY_NO ]] && break; sleep 0.1; done
export DISPLAY=:$DISPLAY_NO
eval "$(dbus-launch --sh-syntax)"
pids+=("$DBUS_SESSION_BUS_PID")
openbox >"$B/openbox.log" 2>&1 &
pids+=($!)
sleep 1

"$B/veldrake" >"$B/veldrake.log" 2>&1 &
APP=$!
pids+=($APP)
sleep "$SECONDS_TO_RUN"
if ! kill -0 "$APP" 2>/dev/null; then
    status=0
    wait "$APP" || status=$?
    echo "demo: the program ended early (exit status $status); its output:" >&2
    cat "$B/veldrake.log" >&2
    if [[ $status == 0 ]] && { compgen -G "${XDG_RUNTIME_DIR:-/nonexistent}/app_veldrake_desktop_si.sock" ||
        compgen -G "/tmp/app_veldrake_desktop_si.$(id -u)*/app_veldrake_desktop_si.sock"; } >/dev/null; then
        echo "demo: another VELDRAKE is running; a second launch only hands over to it" >&2
    fi
    exit 1
fi
SHOT=$B/demo-screenshot.png
import -display "$DISPLAY" -window root "$SHOT"
echo "demo: $(grep -c '"/wall/data/' "$B/data-service.log" || true) data requests served"
echo "$SHOT"
