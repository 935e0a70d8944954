#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a desktop reads from it.
#   tests/install/check.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

for f in bin/vellora bin/vellora-cli share/man/man1/vellora-cli.1 \
    share/applications/works.vellora.MyVellora.desktop \
    share/metainfo/works.vellora.MyVellora.metainfo.xml \
    share/icons/hicolor/16x16/apps/vellora.png \
    share/icons/hicolor/32x32/apps/vellora.png \
    share/icons/hicolor/scalable/apps/vellora.svg \
    share/doc/vellora/guide.html; do
    [ -s "$prefix/$f" ] || { echo "FAIL: $f not installed"; exit 1; }
done
# Every picture the guide shows is installed beside it.
for img in $(grep -o 'src="images/[^"]*"' "$prefix/share/doc/vellora/guide.html" | sed 's/^src="//; s/"$//'); do
    [ -s "$prefix/share/doc/vellora/$img" ] || { echo "FAIL: the guide's $img not installed"; exit 1; }
done
[ -x "$prefix/bin/vellora" ] || { echo "FAIL: bin/vellora not executable"; exit 1; }
[ -x "$prefix/bin/vellora-cli" ] || { echo "FAIL: bin/vellora-cli not executable"; exit 1; }
[ "$(identify -format '%wx%h' "$prefix/share/icons/hicolor/16x16/apps/vellora.png")" = 16x16 ] || { echo "FAIL: 16x16 icon"; exit 1; }
[ "$(identify -format '%wx%h' "$prefix/share/icons/hicolor/32x32/apps/vellora.png")" = 32x32 ] || { echo "FAIL: 32x32 icon"; exit 1; }

desktop-file-validate "$prefix/share/applications/works.vellora.MyVellora.desktop"
appstreamcli validate --no-net "$prefix/share/metainfo/works.vellora.MyVellora.metainfo.xml"
echo "1 passed, 0 failed"
