# Sourced by scripts and tests that need a real X server: a private Xvfb with openbox as the window
# manager. start_xsession sets DISPLAY; stop_xsession ends both (also run on exit); wait_for polls.
# XSESSION_SCREEN (default 1024x768x24) and XSESSION_DPI (default 96) choose the screen.

start_xsession() {
    local fdfile
    fdfile=$(mktemp)
    # -displayfd lets Xvfb pick a free display number and tell it once it accepts connections.
    Xvfb -displayfd 3 -screen 0 "${XSESSION_SCREEN:-1024x768x24}" -dpi "${XSESSION_DPI:-96}" -nolisten tcp 3>"$fdfile" >/dev/null 2>&1 &
    XVFB_PID=$!
    local i
    for i in $(seq 100); do
        [ -s "$fdfile" ] && break
        sleep 0.1
    done
    if [ ! -s "$fdfile" ]; then
        echo "Xvfb did not start" >&2
        return 1
    fi
    export DISPLAY=":$(head -n1 "$fdfile")"
    rm -f "$fdfile"
    openbox --sm-disable >/dev/null 2>&1 &
    WM_PID=$!
    for i in $(seq 100); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
        sleep 0.1
    done
    # A caller's own exit trap is kept: it is the caller's to call stop_xsession there.
    [ -n "$(trap -p EXIT)" ] || trap stop_xsession EXIT
}

stop_xsession() {
    # Under set -e a failed kill (a server that already went) must not end the script before the
    # rest is stopped.
    [ -z "${WM_PID:-}" ] || kill "$WM_PID" 2>/dev/null || true
    [ -z "${XVFB_PID:-}" ] || kill "$XVFB_PID" 2>/dev/null || true
    WM_PID= XVFB_PID=
    return 0
}

# Polls until the command succeeds, for at most $1 seconds. The command runs anew each time: a
# "$(...)" among its arguments would be taken once, before the first try.
wait_for() {
    local end=$((SECONDS + $1))
    shift
    until "$@"; do
        [ $SECONDS -lt $end ] || return 1
        sleep 0.05
    done
}

# Waits for a window whose title is exactly $1 and prints its id.
wait_window() {
    timeout "${2:-20}" xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null | head -n1
}
