#!/usr/bin/env bash
# The install form: scripts/install into a throwaway home; the desktop entry
# passes desktop-file-validate, the icons and the `current` link are in place,
# and the entry's Exec line, started on the test's display, shows the window;
# then the uninstall removes it all but the data folder.
# Exit 77 (skipped) without a display.
set -euo pipefail
src=$1 build=$2
[[ -n "${DISPLAY:-}" ]] || exit 77
tmp=$(mktemp -d)
pid=""
cleanup() {
  if [[ -n "$pid" ]]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
export HOME=$tmp/home XDG_DATA_HOME=$tmp/home/.local/share ORMALUX_INSTALL_ROOT=$tmp/home/.local/opt/ormalux
export ORMALUX_BUILD_DIR=$build
"$src/scripts/install" >/dev/null

id=com.tellwrightsystems.ormalux
entry=$XDG_DATA_HOME/applications/$id.desktop
desktop-file-validate "$entry"
for size in 32x32 128x128 256x256; do
  file "$XDG_DATA_HOME/icons/hicolor/$size/apps/$id.png" | grep -q "PNG image data, ${size/x/ x }"
done
version=$(readlink "$ORMALUX_INSTALL_ROOT/current")
[[ "$version" == versions/* && -x "$ORMALUX_INSTALL_ROOT/$version/ormalux" ]]
# The plugin settings with the update key lie beside the program.
grep -q '"pubkey"' "$ORMALUX_INSTALL_ROOT/$version/config/plugins.json"

exec_line=$(sed -n 's/^Exec=//p' "$entry")
$exec_line >"$tmp/out.log" 2>&1 &
pid=$!
shown=""
for _ in $(seq 150); do
  if xdotool search --all --pid "$pid" --name '^Ormalux$' >/dev/null 2>&1; then
    shown=yes
    break
  fi
  kill -0 "$pid" 2>/dev/null || { cat "$tmp/out.log"; exit 1; }
  sleep 0.2
done
if [[ -z "$shown" ]]; then
  echo "no window within 30 s" >&2
  cat "$tmp/out.log" >&2
  exit 1
fi
echo "window shown by $exec_line"
kill "$pid"; wait "$pid" 2>/dev/null || true
pid=""

# The README's uninstall step removes the program, the entry and the icons,
# and keeps the data folder.
mkdir -p "$XDG_DATA_HOME/$id"
"$src/scripts/install" --uninstall >/dev/null
[[ ! -e "$ORMALUX_INSTALL_ROOT" && ! -e "$entry" ]]
for size in 32x32 128x128 256x256; do [[ ! -e "$XDG_DATA_HOME/icons/hicolor/$size/apps/$id.png" ]]; done
[[ -d "$XDG_DATA_HOME/$id" ]]
echo "uninstalled"
