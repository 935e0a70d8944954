#!/usr/bin/env bash
# Opening contact files with the program, as the desktop's launcher does (vellora FILE...), in a real
# X server: the program starts on its own data file and previews the files over its window; Enter
# imports them, Ctrl+S saves, and vellora-cli finds them in the data file.
#   tests/e2e/openfiles.sh PATH_TO_VELLORA PATH_TO_VELLORA_CLI
set -euo pipefail
. "$(dirname "$0")/common.sh" "$1"
cli=$2

# A file named as the launcher names it from another folder, and one given relative to where the
# program starts: both are read from where they were named, though the program works in its data
# file's folder.
mkdir "$work/downloads"
printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Example\r\nTEL;TYPE=CELL:555-0100\r\nEND:VCARD\r\n' \
    >"$work/downloads/ann.vcf"
printf 'BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Bob Example\r\nEMAIL:bob@example.org\r\nEND:VCARD\r\n' \
    >"$work/downloads/bob.vcf"

start_xsession
(cd "$work/downloads" && exec "$work/vellora" "$work/downloads/ann.vcf" bob.vcf >/dev/null 2>&1) &
app=$!
main=$(wait_window "My Vellora")
[ -n "$main" ] || fail "the main window did not appear"
preview=$(focus_window "Import")

# Enter is the Import button once the files are read; pressed again only while the preview stays.
preview_open() { xdotool search --name '^Import$' 2>/dev/null | grep -qx "$preview"; }
preview_closed() { ! preview_open; }
for _ in 1 2 3 4 5; do
    sleep 1
    preview_open || break
    activated "$preview" && xdotool key Return
done
wait_for 10 preview_closed || fail "the preview did not close on Enter"
wait_for 20 activated "$main" || fail "the main window did not get the focus back"

# Unsaved until saved: the data file has no contact yet.
"$cli" --file "$data" list >"$work/before.txt" 2>/dev/null || true
grep -q 'Ann Example' "$work/before.txt" && fail "the import was written before a save"
state=$(file_state)
xdotool key ctrl+s
wait_for 10 file_changed_from "$state" || fail "Ctrl+S wrote nothing"
"$cli" --file "$data" list >"$work/after.txt" || fail "vellora-cli cannot list the data file"
[ "$(cat "$work/after.txt")" = "$(printf 'Ann Example\nBob Example')" ] ||
    fail "the data file holds: $(cat "$work/after.txt")"
"$cli" --file "$data" show "Ann Example" | grep -q '555-0100' || fail "Ann's phone number is not there"
echo "1 passed, 0 failed"
