#!/usr/bin/env bash
# An entry that the data file no longer has comes back from a version through File > Versions…, by
# the keyboard alone, in a real X server: Restore Entry, then Ctrl+S, and vellora-cli finds it in the
# file again.
#   tests/e2e/versions.sh PATH_TO_VELLORA PATH_TO_VELLORA_CLI
set -euo pipefail
. "$(dirname "$0")/common.sh" "$1"
cli=$2

card() { printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nFN:%s\r\nNOTE:%s\r\nEND:VCARD\r\n' "$1" "$2"; }
card Ann "first" >"$work/ann.vcf"
card Bob "second" >"$work/bob.vcf"
names() { "$cli" --file "$data" list | tr '\n' ' '; }
names_are() { [ "$(names)" = "$1" ]; }

# Ann, then Bob; putting back the version from before Bob came leaves Bob in version 1 only.
"$cli" --file "$data" import "$work/ann.vcf" >/dev/null || fail "importing Ann failed"
"$cli" --file "$data" import "$work/bob.vcf" >/dev/null || fail "importing Bob failed"
"$cli" --file "$data" restore 1 >/dev/null || fail "restoring version 1 failed"
names_are "Ann " || fail "before the window the file holds: $(names)"
"$cli" --file "$data" show Bob >/dev/null 2>&1 && fail "Bob is still in the file"
"$cli" --file "$data" diff 1 | grep -q '^removed “Bob”$' || fail "version 1 does not hold Bob"

start_xsession
"$work/vellora" >/dev/null 2>&1 &
app=$!
main=$(focus_window "My Vellora")

# File > Versions…: the newest version, then the first of its differences.
menu alt+f r
versions=$(focus_window "Versions")
xdotool key Home sleep 1 key Tab sleep 0.3 key Home sleep 0.3
xdotool key alt+e
# The window program's list shows Bob again, unsaved: the file is as it was.
sleep 1
names_are "Ann " || fail "Restore Entry wrote the file before the save: $(names)"

xdotool key Escape
wait_for 20 is_active "$main" || fail "main window did not get the focus back after the Versions window closed"
before=$(file_state)
xdotool key ctrl+s
wait_for 10 file_changed_from "$before" || fail "Ctrl+S wrote nothing"
names_are "Ann Bob " || fail "after the save the file holds: $(names)"
"$cli" --file "$data" show Bob | grep -q second || fail "Bob came back without his details: $("$cli" --file "$data" show Bob)"

# Saved: the window closes without a question.
xdotool key alt+F4
wait_for 10 exited || fail "the window asked something on closing after the save"
echo "1 passed, 0 failed"
