#!/usr/bin/env bash
# `scripts/run` reads its arguments before it installs or builds anything: a
# mistyped option is refused in a sentence. It runs here as a copy beside
# stand-ins for the install and the build, which note that they were called.
set -euo pipefail
src=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/scripts" "$tree/build"
cp "$src/scripts/run" "$tree/scripts/run"
for step in setup build; do
  printf '#!/usr/bin/env bash\necho "%s $*" >> "%s/called"\n' "$step" "$tree" > "$tree/scripts/$step"
  chmod +x "$tree/scripts/$step"
done
printf '#!/usr/bin/env bash\necho "ormalux $*"\n' > "$tree/build/ormalux"
chmod +x "$tree/build/ormalux"
for args in "--bogus" "--help --x" "--version extra" "-- --help" "x"; do
  status=0
  # shellcheck disable=SC2086
  out=$("$tree/scripts/run" $args 2>&1) || status=$?
  [[ $status == 2 ]] || { echo "scripts/run $args exited $status, not 2: $out" >&2; exit 1; }
  [[ "$out" == "scripts/run: unknown option '"*"' (the program takes none, --help or --version)" ]] ||
    { echo "scripts/run $args said: $out" >&2; exit 1; }
  [[ ! -e "$tree/called" ]] || { echo "scripts/run $args went on to: $(cat "$tree/called")" >&2; exit 1; }
done
# What the program takes still reaches it.
out=$("$tree/scripts/run" --version)
[[ "$out" == "ormalux --version" && -e "$tree/called" ]] || { echo "scripts/run --version gave: $out" >&2; exit 1; }
echo "every unknown option refused before any install; a known one reaches the program"
