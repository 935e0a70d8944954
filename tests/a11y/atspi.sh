#!/usr/bin/env bash
# The program read by a screen reader's means: in a private X server with a session bus and the
# accessibility bus (at-spi2-core), the program starts with accessibility on and tree.py reads its
# tree through AT-SPI.
#   tests/a11y/atspi.sh PATH_TO_VELLORA
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/lib/xsession.sh"
# Debian's own Python, which has the AT-SPI bindings (python3-pyatspi).
python=/usr/bin/python3

program=$1
work=$(mktemp -d)
app= bus= launcher=

cleanup() {
    # The launcher takes the accessibility bus and its registry with it; the session bus goes last.
    local pid
    for pid in $app $launcher $bus; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    stop_xsession
    rm -rf "$work"
}
trap cleanup EXIT

start_xsession
# The buses' sockets go here instead of the user's home.
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"

dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$work/bus" 2>/dev/null &
bus=$!
wait_for 10 test -s "$work/bus" || { echo "FAIL: the session bus did not start" >&2; exit 1; }
DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus")
export DBUS_SESSION_BUS_ADDRESS
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
launcher=$!
bus_up() { dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1; }
wait_for 10 bus_up || { echo "FAIL: the accessibility bus did not start" >&2; exit 1; }

cp "$program" "$work/vellora"
"$python" "$here/tree.py" write "$work/Vellora.dat"
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 "$work/vellora" >/dev/null 2>&1 &
app=$!

timeout 30 "$python" "$here/tree.py" check
echo "1 passed, 0 failed"
