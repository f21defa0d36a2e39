#!/usr/bin/env bash
# The journeys and the end-to-end tests wait for what the program shows, not
# for a fixed time. A fixed wait may only be a poll (the pause between looks
# at a condition, or the limit on such a wait) or the pace a test sets or
# measures, and it says which on its own line: "poll: <what it looks at>" or
# "pace: <what it paces>". Any other timer, sleep or typing delay is named here.
set -euo pipefail
src=$1
cd "$src"
mapfile -d '' files < <(git ls-files -z --cached --others --exclude-standard -- \
  'web/e2e/*.mjs' 'tests/e2e/*' 'tests/install/*.sh')
found=0
for file in "${files[@]}"; do
  [[ -f "$file" ]] || continue
  case "$file" in
    *.sh) waits='(^|[^[:alnum:]_.-])sleep[[:space:]]' ;;
    *.cpp|*.h) waits='sleep_for\(|sleep_until\(|usleep\(|[^[:alnum:]_]sleep\(|"sleep"' ;;
    *) waits='setTimeout\(|setInterval\(|(^|[^[:alnum:]_])sleep\(|"sleep"|--delay' ;;
  esac
  while IFS= read -r hit; do
    line=${hit#*:}
    [[ "$line" =~ (//|#)[^\"]*(poll|pace):\  ]] && continue
    echo "$file:${hit%%:*}: a fixed wait that is neither a poll nor a pace: ${line#"${line%%[![:space:]]*}"}" >&2
    found=$((found + 1))
  done < <(grep -nE "$waits" "$file" || true)
done
if ((found)); then
  echo "wait for what the page or the program shows instead, or say on the line which it is (// poll: … or // pace: …)" >&2
  exit 1
fi
echo "every fixed wait in ${#files[@]} files is a named poll or pace"
