#!/usr/bin/env bash
# What each command line does with its own options and with a mistyped one:
# the programs answer --help and --version without a display, name the option
# they refuse, and say what to do without a display; the scripts refuse an
# option they do not take before they build or remove anything. The program
# users start is a launcher in front of the window program.
set -euo pipefail
src=$1 build=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "$*" >&2; exit 1; }
version=$(sed -n 's/^project(ormalux VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")

# refused COMMAND... : exits 2 and names the option '--bogus' on standard error.
refused() {
  local status=0
  "$@" >"$tmp/out" 2>"$tmp/err" </dev/null || status=$?
  [[ $status == 2 ]] || fail "$* exited $status: $(cat "$tmp/out" "$tmp/err")"
  grep -q -- "'--bogus'" "$tmp/err" || fail "$* did not name the option: $(cat "$tmp/err")"
  [[ ! -s "$tmp/out" ]] || fail "$* printed: $(cat "$tmp/out")"
}

export -n DISPLAY WAYLAND_DISPLAY
env -u DISPLAY -u WAYLAND_DISPLAY "$build/ormalux" --help >"$tmp/out"
grep -q "^usage: ormalux" "$tmp/out" || fail "ormalux --help: $(cat "$tmp/out")"
[[ "$(env -u DISPLAY -u WAYLAND_DISPLAY "$build/ormalux" --version)" == "ormalux $version" ]] || fail "ormalux --version"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY "$build/ormalux" 2>"$tmp/err" || status=$?
[[ $status != 0 ]] && grep -q "xvfb-run" "$tmp/err" || fail "without a display: $(cat "$tmp/err")"

refused "$build/ormalux" --bogus
refused "$build/ormalux" --version --bogus
status=0
"$build/ormalux" -v >"$tmp/out" 2>"$tmp/err" </dev/null || status=$?
[[ $status == 2 ]] && grep -q -- "'-v'" "$tmp/err" && grep -q "^usage: ormalux" "$tmp/err" ||
  fail "ormalux -v exited $status: $(cat "$tmp/out" "$tmp/err")"
# The launcher, started by a link from elsewhere, still finds the window
# program beside its own file; without one there it says what it missed.
ln -s "$build/ormalux" "$tmp/linked"
[[ "$("$tmp/linked" --version)" == "ormalux $version" ]] || fail "ormalux by a link: --version"
cp "$build/ormalux" "$tmp/alone"
status=0
"$tmp/alone" --version >"$tmp/out" 2>"$tmp/err" || status=$?
[[ $status == 127 ]] && grep -q "cannot start $tmp/ormalux-window: No such file" "$tmp/err" ||
  fail "the launcher without its window program exited $status: $(cat "$tmp/out" "$tmp/err")"
refused "$build/ormalux-invoke" --bogus system_info
refused "$src/scripts/build" --bogus
refused "$src/scripts/bench" --bogus
refused "$src/scripts/install" --uninstall --bogus

# An option without its value is a sentence naming it, not bash's own words.
for args in "--sign" "--sign $tmp/release.key --url"; do
  status=0
  # shellcheck disable=SC2086 # the words are the options
  "$src/scripts/package" $args >"$tmp/out" 2>"$tmp/err" || status=$?
  [[ $status == 2 ]] && grep -q "^scripts/package: --[a-z]* needs " "$tmp/err" ||
    fail "scripts/package $args exited $status: $(cat "$tmp/err")"
done

# Without the vector extension the build stops and names what fetches it.
status=0
cmake -DSRC="$tmp/none/vec0.so" -DDESTS="$tmp/beside" -P "$src/cmake/copy_beside.cmake" >"$tmp/out" 2>&1 || status=$?
[[ $status != 0 ]] && grep -q "run scripts/setup" "$tmp/out" && [[ ! -e "$tmp/beside" ]] ||
  fail "a build without vec0.so went on: $(cat "$tmp/out")"

# An uninstall where nothing was installed says so.
home=$tmp/home
HOME=$home XDG_DATA_HOME=$home/.local/share ORMALUX_INSTALL_ROOT=$home/.local/opt/ormalux \
  "$src/scripts/install" --uninstall >"$tmp/out"
grep -q "not installed" "$tmp/out" || fail "uninstall of nothing: $(cat "$tmp/out")"
grep -q "^Ormalux removed" "$tmp/out" && fail "uninstall of nothing said: $(cat "$tmp/out")"

# An install and its uninstall leave the home as it was: the folders the
# install made go with it, and a folder that was there before stays.
mkdir -p "$home/.local/share/icons"
HOME=$home XDG_DATA_HOME=$home/.local/share ORMALUX_INSTALL_ROOT=$home/.local/opt/ormalux \
  ORMALUX_BUILD_DIR=$build "$src/scripts/install" >"$tmp/out" || fail "install: $(cat "$tmp/out")"
HOME=$home XDG_DATA_HOME=$home/.local/share ORMALUX_INSTALL_ROOT=$home/.local/opt/ormalux \
  "$src/scripts/install" --uninstall >"$tmp/out" || fail "uninstall: $(cat "$tmp/out")"
left=$(cd "$home" && find . -mindepth 1 | sort | tr '\n' ' ')
[[ "$left" == "./.local ./.local/share ./.local/share/icons " ]] || fail "the uninstall left: $left"
echo "every command line says what it does"
