#!/usr/bin/env bash
# Every TypeScript file of the page, and the journeys beside it, is as the
# committed web/.prettierrc.json lays it out; the ones that are not are named,
# with the command that mends them.
set -euo pipefail
src=$1
cd "$src/web"
[[ -x node_modules/.bin/prettier ]] || { echo "prettier is missing: run scripts/build-page (it installs the page's npm packages)" >&2; exit 1; }
# prettier answers 1 when some file differs, 2 when it cannot read one.
rc=0
listed=$(node_modules/.bin/prettier --list-different 'src/**/*.{ts,tsx}' 'e2e/**/*.mjs') || rc=$?
(( rc <= 1 )) || { echo "prettier could not read the page's files (exit $rc)" >&2; exit 1; }
mapfile -t unformatted < <(grep -v '^$' <<<"$listed" || true)
if (( ${#unformatted[@]} )); then
  echo "not formatted as web/.prettierrc.json says (${#unformatted[@]} files):" >&2
  printf '  web/%s\n' "${unformatted[@]}" >&2
  echo "mend with: (cd web && npx prettier --write ${unformatted[*]})" >&2
  exit 1
fi
echo "every page file is formatted"
