#!/usr/bin/env bash
# Two copies of the real program on one data file, in a real X server: each adds an entry and saves.
# The second save is warned about before it writes; Cancel writes nothing; Save Anyway keeps what the
# other copy wrote as a version, so that no entry is lost without the user being told.
#   tests/e2e/twoprograms.sh PATH_TO_VELLORA
set -euo pipefail
. "$(dirname "$0")/common.sh" "$1"
versions="$work/Vellora.dat.versions"
first= second=

# The main window of the program with this process id.
main_window_of() {
    timeout 20 xdotool search --sync --all --onlyvisible --pid "$1" --name '^My Vellora$' 2>/dev/null | head -n1
}

# Gives the keyboard to a main window, as a person clicks on it.
use_window() {
    xdotool windowactivate --sync "$1" 2>/dev/null || true
    wait_for 20 activated "$1" || fail "window $1 did not take the focus"
}

new_entry() {
    local main=$1
    menu alt+f n
    focus_window "New Phone Number & Address" >/dev/null
    xdotool type --delay 30 "$2"
    xdotool key Tab ctrl+a
    xdotool type --delay 30 "$3"
    xdotool key alt+s
    wait_for 20 is_active "$main" || fail "main window did not get the focus back after Save"
}

# File > Save ("&Save" and "&Sort" share S: the first press picks Save).
file_save() { menu alt+f s Return; }

newest_version() { find "$versions" -name '*.dat' | sort | tail -n1; }
same_bytes() { cmp -s "$1" "$2"; }

start_xsession

# Both copies read the same (new, empty) file.
"$work/vellora" >/dev/null 2>&1 &
first=$!
app="$first"
first_main=$(main_window_of "$first")
[ -n "$first_main" ] || fail "the first copy showed no window"
"$work/vellora" >/dev/null 2>&1 &
second=$!
app="$first $second"
second_main=$(main_window_of "$second")
[ -n "$second_main" ] || fail "the second copy showed no window"

# The first adds Al and saves: nobody else wrote the file, so nothing is asked.
use_window "$first_main"
new_entry "$first_main" Al x
file_save
wait_for 10 test -s "$data" || fail "the first copy's Save wrote nothing"
cp "$data" "$work/first.dat"

# The second adds Bo and saves: it is told that the file changed, and Cancel writes nothing.
use_window "$second_main"
new_entry "$second_main" Bo y
kept=$(version_count)
file_save
focus_window "Data File Changed" >/dev/null
xdotool key Escape
wait_for 20 is_active "$second_main" || fail "the warning did not close on Escape"
same_bytes "$data" "$work/first.dat" || fail "Cancel wrote the file"
[ "$(version_count)" -eq "$kept" ] || fail "Cancel changed the history"

# Save again, and Save Anyway: the second copy's table is written, and the first copy's file is the
# newest version, Al and all.
file_save
focus_window "Data File Changed" >/dev/null
xdotool key alt+a
wait_for 20 is_active "$second_main" || fail "the warning did not close on Save Anyway"
wait_for 10 versions_are $((kept + 1)) || fail "Save Anyway kept no version"
same_bytes "$(newest_version)" "$work/first.dat" || fail "the newest version is not what the first copy wrote"
same_bytes "$data" "$work/first.dat" && fail "Save Anyway wrote nothing"
cp "$data" "$work/second.dat"

# The first copy adds Cy and closes with Yes: it is warned in turn; Cancel keeps it open, unsaved.
use_window "$first_main"
new_entry "$first_main" Cy z
xdotool key alt+F4
focus_window "Exit" >/dev/null
xdotool key Return
focus_window "Data File Changed" >/dev/null
xdotool key Escape
wait_for 20 is_active "$first_main" || fail "the first copy did not stay open after Cancel"
same_bytes "$data" "$work/second.dat" || fail "Cancel in the close prompt wrote the file"

# Closing again with Yes and Save Anyway: it ends, and the second copy's file is kept as a version.
xdotool key alt+F4
focus_window "Exit" >/dev/null
xdotool key Return
focus_window "Data File Changed" >/dev/null
xdotool key alt+a
wait_for 10 exited "$first" || fail "the first copy still runs after Save Anyway"
same_bytes "$(newest_version)" "$work/second.dat" || fail "the second copy's file was not kept"

# Every entry either copy ever saved is in the file or in its history.
for name in Al Bo Cy; do
    grep -q "$name" "$data" "$versions"/*.dat || fail "$name is nowhere"
done
grep -q Cy "$data" || fail "the last save is not in the file"

# The second copy saved before the first's last save, so it closes without a prompt, and quietly.
use_window "$second_main"
xdotool key alt+F4
wait_for 10 exited "$second" || fail "the second copy did not close"

echo "1 passed, 0 failed"
