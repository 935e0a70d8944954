# Sourced by the end-to-end tests: a private X server, a work folder with a copy of the program,
# and the ways a person waits for windows and types into them.
#   . common.sh PATH_TO_VELLORA     (sets work, data; cleans up on exit, ending the programs whose
#                                   process ids the script put in app)
here_common=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here_common/../../scripts/lib/xsession.sh"

program=$1
work=$(mktemp -d)
cp "$program" "$work/vellora"
data="$work/Vellora.dat"
app=

fail() {
    echo "FAIL: $*" >&2
    [ -n "${DISPLAY:-}" ] && import -window root "$work/failure.png" 2>/dev/null && echo "screen: $work/failure.png" >&2
    exit 1
}
cleanup() {
    local pid
    for pid in $app; do
        kill "$pid" 2>/dev/null || true
    done
    stop_xsession
    [ -e "$work/failure.png" ] || rm -rf "$work"
}
trap cleanup EXIT

# The data file as it stands (inode, size, modification time to the nanosecond): a save replaces the
# file, so this changes with every save.
file_state() { stat -c %i.%s.%.9Y "$data"; }
file_changed_from() { [ "$(file_state)" != "$1" ]; }
# How many versions the saves have kept.
version_count() { find "$data.versions" -name '*.dat' 2>/dev/null | wc -l; }
versions_are() { [ "$(version_count)" -eq "$1" ]; }
# Whether the program (the one in app, or the process id given) has ended.
exited() { ! kill -0 "${1:-$app}" 2>/dev/null; }
is_active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }
# Activates the window again on each try, as a person clicks again: on a loaded machine the window
# manager may drop an activation that comes before the window is ready for it.
activated() { xdotool windowactivate "$1" 2>/dev/null || true; is_active "$1"; }

# Waits for a window with this exact title to appear and have the keyboard focus; prints its id.
focus_window() {
    local id
    id=$(wait_window "$1") || true
    [ -n "$id" ] || fail "window \"$1\" did not appear"
    # A person types into whatever has the focus: the window must take it by itself.
    wait_for 15 is_active "$id" || fail "window \"$1\" did not get the focus"
    echo "$id"
}

visible_windows() { xdotool search --onlyvisible --class vellora 2>/dev/null | wc -l; }
menu_open() { [ "$(visible_windows)" -gt "$1" ]; }

# Opens a menu with its access key and picks an item by the keys given.
menu() {
    local before
    before=$(visible_windows)
    xdotool key "$1"
    wait_for 5 menu_open "$before" || fail "menu $1 did not open"
    shift
    xdotool key "$@"
}
