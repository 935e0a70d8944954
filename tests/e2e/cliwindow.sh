#!/usr/bin/env bash
# vellora-cli writes the data file while the window program has it open, in a real X server: the
# window program's next save is warned about before it writes; Cancel writes nothing; Save Anyway
# keeps what the import wrote as a version, where vellora-cli diff shows it.
#   tests/e2e/cliwindow.sh PATH_TO_VELLORA PATH_TO_VELLORA_CLI
set -euo pipefail
. "$(dirname "$0")/common.sh" "$1"
cli=$2

start_xsession
"$work/vellora" >/dev/null 2>&1 &
app=$!
main=$(focus_window "My Vellora")

# The window adds Al and saves; then an import adds Zed behind its back.
menu alt+f n
focus_window "New Phone Number & Address" >/dev/null
xdotool type --delay 30 "Al"
xdotool key alt+s
wait_for 20 is_active "$main" || fail "main window did not get the focus back after Save"
xdotool key ctrl+s
wait_for 10 test -s "$data" || fail "Ctrl+S wrote nothing"
printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Zed\r\nTEL;TYPE=CELL:555-0101\r\nEND:VCARD\r\n' >"$work/zed.vcf"
"$cli" --file "$data" import "$work/zed.vcf" >/dev/null || fail "the import failed"
cp "$data" "$work/imported.dat"
kept=$(version_count)

# The window's next save is warned about; Cancel writes nothing.
xdotool key ctrl+s
focus_window "Data File Changed" >/dev/null
xdotool key Escape
wait_for 20 is_active "$main" || fail "the warning did not close on Escape"
cmp -s "$data" "$work/imported.dat" || fail "Cancel wrote the file"
[ "$(version_count)" -eq "$kept" ] || fail "Cancel changed the history"

# Save Anyway: the window's directory is written, and the import's file is the newest version.
xdotool key ctrl+s
focus_window "Data File Changed" >/dev/null
xdotool key alt+a
wait_for 20 is_active "$main" || fail "the warning did not close on Save Anyway"
wait_for 10 versions_are $((kept + 1)) || fail "Save Anyway kept no version"
"$cli" --file "$data" diff >"$work/diff.txt" || fail "vellora-cli diff found no difference"
grep -q '^removed “Zed”$' "$work/diff.txt" || fail "diff does not show the imported entry: $(cat "$work/diff.txt")"

# And the entry comes back from there.
"$cli" --file "$data" restore 1 --entry Zed >/dev/null || fail "restore --entry failed"
"$cli" --file "$data" list | grep -qx Zed || fail "Zed is not back"
echo "1 passed, 0 failed"
