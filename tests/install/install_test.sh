#!/usr/bin/env bash
# `cmake --install` lays the shell out as Linux desktop programs are: the
# executable (stripped), its 256 × 256 RGBA icon (the very image its windows
# carry) with the drawing it is made from, a desktop entry that
# desktop-file-validate accepts without a remark and AppStream metadata that
# appstreamcli accepts.
# Usage: install_test.sh BUILD_DIR ICON_PNG ICON_SVG IDENTIFIER
set -euo pipefail
build="$1" icon="$2" svg="$3" identifier="$4"
fail() { echo "$*" >&2; exit 1; }

prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

[ -x "$prefix/bin/quillon" ] || fail "no executable bin/quillon"
# Stripped: neither a symbol table nor debug information.
sections="$(readelf -S --wide "$prefix/bin/quillon")"
! grep -Eq '\.(symtab|debug_[a-z]+) ' <<<"$sections" || fail "bin/quillon is not stripped"

installed="$prefix/share/icons/hicolor/256x256/apps/quillon.png"
cmp -s "$icon" "$installed" || fail "the installed icon is not the window icon"
# The PNG header: width and height (4 bytes each), bit depth 8, colour type 6 (RGBA).
header="$(od -An -tu1 -j16 -N10 "$installed" | tr -s ' ')"
[ "$header" = " 0 0 1 0 0 0 1 0 8 6" ] || fail "the icon is not a 256 x 256 RGBA PNG:$header"

cmp -s "$svg" "$prefix/share/icons/hicolor/scalable/apps/quillon.svg" || fail "no scalable icon quillon.svg"

entry="$prefix/share/applications/quillon.desktop"
remarks="$(desktop-file-validate "$entry" 2>&1)" || fail "desktop-file-validate: $remarks"
[ -z "$remarks" ] || fail "desktop-file-validate: $remarks"
grep -qx 'Exec=quillon' "$entry" || fail "the entry does not start bin/quillon"
grep -qx 'Icon=quillon' "$entry" || fail "the entry does not name the installed icon"
# The class that the shell's windows carry (the product's name, as the
# start-up test checks) names the entry's windows.
grep -qx 'StartupWMClass=quillon' "$entry" || fail "the entry does not name the windows' class"

metainfo="$prefix/share/metainfo/$identifier.metainfo.xml"
[ -f "$metainfo" ] || fail "no metainfo $identifier.metainfo.xml"
remarks="$(appstreamcli validate --no-net "$metainfo" 2>&1)" || fail "appstreamcli validate: $remarks"
grep -q '<launchable type="desktop-id">quillon.desktop</launchable>' "$metainfo" ||
  fail "the metainfo does not name the desktop entry"
