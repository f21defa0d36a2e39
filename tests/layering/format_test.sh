#!/usr/bin/env bash
# Every C++ file of the tree is as the committed .clang-format lays it out;
# the ones that are not are named, with the command that mends them.
set -euo pipefail
src=$1
cd "$src"
command -v clang-format >/dev/null || { echo "clang-format is missing: run scripts/setup --test" >&2; exit 1; }
mapfile -d '' files < <(git ls-files -z --cached --others --exclude-standard -- '*.cpp' '*.h')
existing=()
for file in "${files[@]}"; do [[ -f "$file" ]] && existing+=("$file"); done
# One run over every file: each difference is a "file:line:col: error" line.
report=$(clang-format --dry-run -Werror "${existing[@]}" 2>&1 || true)
mapfile -t unformatted < <(sed -n 's/^\([^:]*\.\(cpp\|h\)\):[0-9]*:[0-9]*: error:.*/\1/p' <<<"$report" | sort -u)
if (( ${#unformatted[@]} )); then
  echo "not formatted as .clang-format says (${#unformatted[@]} files):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  echo "mend with: clang-format -i ${unformatted[*]}" >&2
  exit 1
fi
echo "every C++ file is formatted (${#existing[@]} files)"
