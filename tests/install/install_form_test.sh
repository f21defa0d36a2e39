#!/usr/bin/env bash
# The install form: scripts/install into a throwaway home whose path holds a
# space; the desktop entry passes desktop-file-validate and GLib's own reader
# starts it (`gio launch`); the window carries its icon and the entry's class;
# the web view keeps its folders in the program's own; a SIGTERM, as at logout,
# runs the safe shutdown to its close receipt; then the uninstall removes what
# the install made and nothing else, and keeps the data folder.
# Exit 77 (skipped) without a display.
set -euo pipefail
src=$1 build=$2
[[ -n "${DISPLAY:-}" ]] || exit 77
tmp=$(mktemp -d)
pid=""
cleanup() {
  if [[ -n "$pid" ]]; then kill -9 "$pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
home="$tmp/a home"
export HOME=$home XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache XDG_CONFIG_HOME=$home/.config
export ORMALUX_INSTALL_ROOT=$home/.local/opt/ormalux ORMALUX_BUILD_DIR=$build
# A mistyped option and a missing build are named, and nothing is installed.
for script in install package; do
  if "$src/scripts/$script" --unistall 2>"$tmp/err"; then echo "$script took an unknown option" >&2; exit 1; fi
  grep -q "unknown option '--unistall'" "$tmp/err" || { cat "$tmp/err" >&2; exit 1; }
  if ORMALUX_BUILD_DIR=$tmp/nothing "$src/scripts/$script" 2>"$tmp/err"; then echo "$script ran without a build" >&2; exit 1; fi
  grep -q "build first: scripts/build" "$tmp/err" || { cat "$tmp/err" >&2; exit 1; }
done
[[ ! -e "$ORMALUX_INSTALL_ROOT" ]]

# Another program's file in the same install root, which the uninstall keeps;
# a half-made version folder holding a user's file is kept and named, one
# holding only what an install puts there goes.
mkdir -p "$ORMALUX_INSTALL_ROOT/versions/other" "$ORMALUX_INSTALL_ROOT/versions/9.9.9.partial/config" \
  "$ORMALUX_INSTALL_ROOT/versions/9.9.8.partial/assets"
echo keep >"$ORMALUX_INSTALL_ROOT/versions/other/file"
echo mine >"$ORMALUX_INSTALL_ROOT/versions/9.9.9.partial/notes.txt"
echo half >"$ORMALUX_INSTALL_ROOT/versions/9.9.8.partial/ormalux-window"
"$src/scripts/install" >/dev/null

id=com.tellwrightsystems.ormalux
entry=$XDG_DATA_HOME/applications/$id.desktop
desktop-file-validate "$entry"
for size in 32x32 128x128 256x256; do
  file "$XDG_DATA_HOME/icons/hicolor/$size/apps/$id.png" | grep -q "PNG image data, ${size/x/ x }"
done
version=$(readlink "$ORMALUX_INSTALL_ROOT/current")
[[ "$version" == versions/* && -x "$ORMALUX_INSTALL_ROOT/$version/ormalux" ]]
[[ -x "$ORMALUX_INSTALL_ROOT/$version/ormalux-window" && -x "$ORMALUX_INSTALL_ROOT/$version/ormalux-extract" ]]
# The plugin settings with the update key lie beside the program.
grep -q '"pubkey"' "$ORMALUX_INSTALL_ROOT/$version/config/plugins.json"

# The web view's storage an earlier version left under the program's name
# moves once into the data folder.
mkdir -p "$XDG_DATA_HOME/ormalux/localstorage"
echo kept >"$XDG_DATA_HOME/ormalux/localstorage/marker"

gio launch "$entry" >"$tmp/out.log" 2>&1 &
window=""
for _ in $(seq 300); do
  window=$(xdotool search --name '^Ormalux$' 2>/dev/null | head -1 || true)
  [[ -n "$window" ]] && break
  sleep 0.2 # poll: the window's name
done
if [[ -z "$window" ]]; then
  echo "no window within 60 s" >&2
  cat "$tmp/out.log" >&2
  exit 1
fi
pid=$(xprop -id "$window" _NET_WM_PID | sed -n 's/.* = //p')
echo "window $window of process $pid shown by gio launch"
props=$(xprop -id "$window" WM_CLASS _NET_WM_ICON)
grep -q "WM_CLASS(STRING) = \"$id\", \"$id\"" <<<"$props" || { echo "$props" | head -3 >&2; exit 1; }
grep -q "Icon (32 x 32)" <<<"$props" || { echo "no 32 x 32 window icon" >&2; exit 1; }
grep -q "^StartupWMClass=$id$" "$entry"

# The web view's storage under the identifier, in the data and cache folders.
for _ in $(seq 600); do [[ -d "$XDG_DATA_HOME/$id/webview" ]] && break; sleep 0.1; done # poll: the web view's folder
[[ -d "$XDG_DATA_HOME/$id/webview" ]] || { echo "no web view folder in the data folder" >&2; exit 1; }
[[ ! -e "$XDG_DATA_HOME/ormalux" && ! -e "$XDG_CACHE_HOME/ormalux" ]] || { echo "web view folders outside ours" >&2; exit 1; }
[[ "$(cat "$XDG_DATA_HOME/$id/webview/localstorage/marker")" == kept ]]

# SIGTERM is a close request: the safe shutdown runs and the program ends.
# It is sent once the page has run its first command (the repair writes the
# state file), so the program is past its start and the page hears the close.
for _ in $(seq 600); do [[ -f "$XDG_DATA_HOME/$id/deep-freeze-state.json" ]] && break; sleep 0.1; done # poll: the first command's file
[[ -f "$XDG_DATA_HOME/$id/deep-freeze-state.json" ]] || { echo "the page ran no command within 60 s" >&2; exit 1; }
kill -TERM "$pid"
for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done # poll: the exit
if kill -0 "$pid" 2>/dev/null; then echo "still running 30 s after SIGTERM" >&2; exit 1; fi
pid=""
receipt=$(find "$XDG_DATA_HOME/$id" -name 'close_receipt-*.bin' | head -1)
[[ -n "$receipt" ]] || { echo "no close receipt after SIGTERM" >&2; cat "$tmp/out.log" >&2; exit 1; }
grep -rq '"eventType":"audit.lifecycle.shutdown_clean"' "$XDG_DATA_HOME/$id/vault" ||
  { echo "no shutdown_clean seal after SIGTERM" >&2; exit 1; }
echo "SIGTERM ran the safe shutdown"

# The README's uninstall step removes the program, the entry and the icons,
# keeps the data folder and what is not ours in the install root.
"$src/scripts/install" --uninstall >"$tmp/out" 2>"$tmp/err"
[[ ! -e "$ORMALUX_INSTALL_ROOT/current" && ! -e "$ORMALUX_INSTALL_ROOT/$version" && ! -e "$entry" ]]
[[ "$(cat "$ORMALUX_INSTALL_ROOT/versions/other/file")" == keep ]]
[[ "$(cat "$ORMALUX_INSTALL_ROOT/versions/9.9.9.partial/notes.txt")" == mine ]]
grep -q "Kept $ORMALUX_INSTALL_ROOT/versions/9.9.9.partial" "$tmp/err" || { cat "$tmp/err" >&2; exit 1; }
[[ ! -e "$ORMALUX_INSTALL_ROOT/versions/9.9.8.partial" ]]
grep -q "web view's cache" "$tmp/out"
rm -rf "$ORMALUX_INSTALL_ROOT/versions/9.9.9.partial"
for size in 32x32 128x128 256x256; do [[ ! -e "$XDG_DATA_HOME/icons/hicolor/$size/apps/$id.png" ]]; done
[[ -d "$XDG_DATA_HOME/$id" ]]
# With nothing else left, the install root goes too.
rm -rf "$ORMALUX_INSTALL_ROOT/versions/other"
"$src/scripts/install" >/dev/null
"$src/scripts/install" --uninstall >/dev/null
[[ ! -e "$ORMALUX_INSTALL_ROOT" ]]
echo "uninstalled"
