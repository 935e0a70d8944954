#!/usr/bin/env bash
# vellora-cli brings back an entry that the window program deleted, while the window is still open, in
# a real X server: the window's next save offers Merge, the default, and Enter takes it; the file then
# holds the restored entry and the one added in the window, and nothing is lost.
#   tests/e2e/mergewindow.sh PATH_TO_VELLORA PATH_TO_VELLORA_CLI
set -euo pipefail
. "$(dirname "$0")/common.sh" "$1"
cli=$2

printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\nEND:VCARD\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bob\r\nEND:VCARD\r\n' \
    >"$work/start.vcf"
"$cli" --file "$data" import "$work/start.vcf" >/dev/null || fail "the first import failed"

start_xsession
"$work/vellora" >/dev/null 2>&1 &
app=$!
main=$(focus_window "My Vellora")

names() { "$cli" --file "$data" list | tr '\n' ' '; }
names_are() { [ "$(names)" = "$1" ]; }

# Bob is deleted in the window and the directory saved.
before=$(file_state)
xdotool key End
menu alt+f d
xdotool key ctrl+s
wait_for 10 file_changed_from "$before" || fail "Ctrl+S wrote nothing"
names_are "Ann " || fail "after the delete the file holds: $(names)"

# Behind the window's back, Bob comes back from the version that save kept.
"$cli" --file "$data" restore 1 --entry Bob >/dev/null || fail "restore --entry failed"
names_are "Ann Bob " || fail "after the restore the file holds: $(names)"
cp "$data" "$work/restored.dat"

# The window adds Cy and saves: it is told the file changed, and Enter merges.
menu alt+f n
focus_window "New Phone Number & Address" >/dev/null
xdotool type --delay 30 "Cy"
xdotool key alt+s
wait_for 20 is_active "$main" || fail "main window did not get the focus back after Save"
xdotool key ctrl+s
focus_window "Data File Changed" >/dev/null
xdotool key Return
wait_for 20 is_active "$main" || fail "the prompt did not close on Enter"
wait_for 10 names_are "Ann Bob Cy " || fail "after the merge the file holds: $(names)"
# The file the restore wrote is kept as a version too.
"$cli" --file "$data" diff 1 >"$work/diff.txt" || fail "vellora-cli diff found no difference"
grep -q '^added “Cy”$' "$work/diff.txt" || fail "diff does not show Cy: $(cat "$work/diff.txt")"

# The window's directory is the merged one, saved: it closes without a question.
xdotool key alt+F4
wait_for 10 exited || fail "the window asked something on closing after the merge"
names_are "Ann Bob Cy " || fail "closing changed the file: $(names)"
echo "1 passed, 0 failed"
