#!/usr/bin/env bash
# The keyboard's way through the real program, in a real X server: Find (Ctrl+F) on a full table,
# Edit (Ctrl+E) and Save (Ctrl+S) by their keys, and closing with typing in the entry window.
#   tests/e2e/keyboard.sh PATH_TO_VELLORA
set -euo pipefail
. "$(dirname "$0")/common.sh" "$1"

# The name and details of the data file's last entry, as "name|details".
last_entry() {
    perl -e '
        local $/; open my $f, "<:raw", $ARGV[0] or die; my $b = <$f>;
        my ($tag) = unpack "v", substr($b, 10, 2);
        my $p = 12 + ($tag == 2 ? 2 : $tag == 3 ? 4 : 0);
        my ($n, $d);
        while ($p < length $b) {
            my $l = unpack "v", substr($b, $p, 2); $n = substr($b, $p + 2, $l); $p += 2 + $l;
            $l = unpack "v", substr($b, $p, 2); $d = substr($b, $p + 2, $l); $p += 2 + $l;
        }
        print "$n|$d";' "$data"
}

# A table at its limit but for the two entries added below; the only one with this phone number
# stands near its end.
perl -e '
    binmode STDOUT;
    print "-09/22/00-", pack("vv", 2, 32764);
    for my $i (0 .. 32764) {
        my ($n, $d) = $i == 30000 ? ("Zed Quist", "Cell Phone: 555-0199") : (sprintf("Name %05d", $i), "City: Springfield");
        print pack("v", length $n), $n, pack("v", length $d), $d;
    }' >"$data"

start_xsession
"$work/vellora" >/dev/null 2>&1 &
app=$!
main=$(focus_window "My Vellora")

# Ctrl+F, a phone number, Enter: the row is found and selected; Esc closes the Find window.
xdotool key ctrl+f
find=$(focus_window "Find")
xdotool type --delay 20 "555-0199"
xdotool key Return
sleep 0.3
xdotool key Escape
wait_for 20 is_active "$main" || fail "main window did not get the focus back after Find"

# Ctrl+E edits the selected entry: its copy is appended; Ctrl+S saves.
xdotool key ctrl+e
focus_window "Edit Phone Number or Address" >/dev/null
xdotool key alt+s
entry_gone() { ! xdotool search --onlyvisible --name '^Edit Phone Number or Address$' >/dev/null 2>&1; }
wait_for 10 entry_gone || fail "the entry window did not close on Save"
wait_for 20 is_active "$main" || fail "main window did not get the focus back after Save"
before=$(file_state)
xdotool key ctrl+s
# A full table under the sanitizers, on a busy machine, takes its time to save.
wait_for 40 file_changed_from "$before" || fail "Ctrl+S wrote nothing"
[ "$(last_entry)" = "Zed Quist|Cell Phone: 555-0199" ] || fail "Find did not select the entry: $(last_entry)"

# Typing in the entry window, then closing the main window: the typing is offered first (Enter:
# add it), then the directory's own prompt (Enter: Yes, save).
xdotool key ctrl+n
focus_window "New Phone Number & Address" >/dev/null
xdotool type --delay 20 "Typed Person"
xdotool windowactivate --sync "$main" 2>/dev/null || true
wait_for 20 activated "$main" || fail "main window did not take the focus"
xdotool key alt+F4
focus_window "Exit" >/dev/null
xdotool key Return
sleep 0.3
focus_window "Exit" >/dev/null
xdotool key Return
wait_for 40 exited || fail "program still running after both prompts"
case "$(last_entry)" in
"Typed Person|"*) ;;
*) fail "the typed entry was not saved: $(last_entry | head -c 80)" ;;
esac
echo "1 passed, 0 failed"
