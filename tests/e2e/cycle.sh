#!/usr/bin/env bash
# Drives the real program as a person would, in a real X server: keys typed with xdotool into the
# focused window, then the data file's bytes checked.
#   tests/e2e/cycle.sh PATH_TO_VELLORA
set -euo pipefail
. "$(dirname "$0")/common.sh" "$1"

hex() { od -An -v -tx1 "$1" | tr -d ' \n'; }
stamp=2d30392f32322f30302d

# A window of ours besides the main window, without decorations and kept out of the taskbar.
about_shown() {
    local w
    for w in $(xdotool search --onlyvisible --class vellora 2>/dev/null); do
        [ "$w" = "$main" ] && continue
        xprop -id "$w" _NET_WM_STATE | grep -q _NET_WM_STATE_SKIP_TASKBAR || continue
        # Motif hints: flags, functions, decorations; decorations 0 means no title bar or border.
        xprop -id "$w" _MOTIF_WM_HINTS | grep -q '= 0x2, 0x1, 0x0,' && return 0
    done
    return 1
}

start_program() {
    "$work/vellora" >/dev/null 2>&1 &
    app=$!
    main=$(focus_window "My Vellora")
}

new_entry() {
    menu alt+f n
    focus_window "New Phone Number & Address" >/dev/null
    xdotool type --delay 30 "$1"
    # Replace the template with the details.
    xdotool key Tab ctrl+a
    xdotool type --delay 30 "$2"
    xdotool key alt+s
    # Saving closes the entry window and hands the focus back to the main window.
    wait_for 20 is_active "$main" || fail "main window did not get the focus back after Save"
}

start_xsession

# First start: an empty file appears at once; the window stays out of the taskbar.
start_program
[ -f "$data" ] && [ ! -s "$data" ] || fail "no empty data file on first start"
xprop -id "$main" _NET_WM_STATE | grep -q _NET_WM_STATE_SKIP_TASKBAR || fail "main window is in the taskbar"

# Help > About ("Help" has no access key: File, then Right): a panel without a title bar, kept
# out of the taskbar, that Enter closes through its Ok button.
menu alt+f Right a
wait_for 10 about_shown || fail "About panel did not appear, undecorated and out of the taskbar"
xdotool key Return
wait_for 20 is_active "$main" || fail "About panel did not close on Enter"

# File > New "Al" / "x", then File > Save ("&Save" and "&Sort" share S: the first press picks Save).
new_entry Al x
menu alt+f s Return
wait_for 10 test -s "$data" || fail "File > Save wrote nothing"
[ "$(hex "$data")" = "${stamp}0200010000000000""0200416c010078" ] || fail "after Save: $(hex "$data")"

# A second entry, then close: the prompt's default answer (Yes) saves and the program ends.
new_entry Bo y
wait_for 15 is_active "$main" || fail "main window lost the focus"
xdotool key alt+F4
focus_window "Exit" >/dev/null
xdotool key Return
wait_for 10 exited || fail "program still running after Yes"
expected="${stamp}0200020000000000""0200416c010078""0200426f010079"
[ "$(hex "$data")" = "$expected" ] || fail "after Yes: $(hex "$data")"

# Start again: the entries are back. Delete row 0 and close with No: the file stays as it was.
start_program
menu alt+f d
wait_for 15 is_active "$main" || fail "main window lost the focus"
xdotool key alt+F4
focus_window "Exit" >/dev/null
xdotool key n
wait_for 10 exited || fail "program still running after No"
[ "$(hex "$data")" = "$expected" ] || fail "after No: $(hex "$data")"

echo "1 passed, 0 failed"
