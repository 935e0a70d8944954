#!/usr/bin/env bash
# Help > Help in the real program, with the help viewer it was built with (xdg-open by default)
# replaced by a stand-in on PATH that records its arguments: from the build tree, and from a tree
# installed with cmake --install, the viewer gets the path of that tree's guide as its one argument,
# and not the VELLORA_PASSWORD the program was started with.
#   tests/e2e/help.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/lib/xsession.sh"

build=$(cd "$1" && pwd)
work=$(mktemp -d)
app=

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
cleanup() {
    [ -z "$app" ] || kill "$app" 2>/dev/null || true
    stop_xsession
    rm -rf "$work"
}
trap cleanup EXIT

viewer=$(sed -n 's/^#define VELLORA_HELP_VIEWER "\(.*\)"$/\1/p' "$build/ui/helpconfig.h")
[ -n "$viewer" ] || fail "no help viewer in $build/ui/helpconfig.h"
case $viewer in */*) fail "the help viewer \"$viewer\" is a path, so no stand-in on PATH can take its place" ;; esac
mkdir "$work/bin"
cat >"$work/bin/$viewer" <<'EOF'
#!/bin/sh
printf '%s' "${VELLORA_PASSWORD-unset}" > "$RECORD.password"
{ echo "$#"; for a in "$@"; do echo "$a"; done; } > "$RECORD.tmp" && mv "$RECORD.tmp" "$RECORD"
EOF
chmod +x "$work/bin/$viewer"
export PATH="$work/bin:$PATH"

# Starts the program, chooses Help > Help, and checks that the viewer got the guide $2.
check_help() {
    local program=$1 guide=$2
    export RECORD="$work/args-$3"
    VELLORA_PASSWORD=kept-from-children "$program" >/dev/null 2>&1 &
    app=$!
    local main
    main=$(wait_window "My Vellora") || true
    [ -n "$main" ] || fail "$3: the main window did not appear"
    xdotool windowactivate --sync "$main" 2>/dev/null || true
    # "Help" has no access key: File, then Right.
    xdotool key alt+f sleep 0.2 key Right sleep 0.2 key h
    wait_for 10 test -f "$RECORD" || fail "$3: Help did not start $viewer"
    local got
    got=$(cat "$RECORD")
    [ "$got" = "$(printf '1\n%s' "$guide")" ] || fail "$3: $viewer got \"$got\", expected the one argument $guide"
    [ -f "$guide" ] && grep -q '<title>My Vellora User Guide</title>' "$guide" || fail "$3: $guide is not the guide"
    [ "$(cat "$RECORD.password")" = unset ] || fail "$3: the help viewer inherited VELLORA_PASSWORD"
    # Closing is not under test here (cycle.sh drives it); nothing is unsaved.
    kill "$app"
    wait "$app" 2>/dev/null || true
    app=
}

start_xsession

# The build tree, copied as it is laid out, so that its own data file is left alone.
mkdir -p "$work/build/doc"
cp "$build/vellora" "$work/build/"
cp "$build/doc/"*.html "$work/build/doc/"
check_help "$work/build/vellora" "$work/build/doc/guide.html" build-tree

cmake --install "$build" --prefix "$work/prefix" >/dev/null
check_help "$work/prefix/bin/vellora" "$work/prefix/share/doc/vellora/guide.html" installed-tree

echo "1 passed, 0 failed"
