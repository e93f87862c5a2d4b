#!/usr/bin/env bash
# The layer check: it passes on this repository, fails on an include planted against its table
# (naming the file, the line and the arrow), and refuses a table that is itself out of order.
# Usage: check_layers_test.sh CHECK_LAYERS SOURCE_ROOT
set -uo pipefail
check=$1
root=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Runs the check on `tree`; expects exit status `want` (0 or 1) and, when given, a line of its
# output holding `text` exactly.
expect() {
  local name=$1 tree=$2 want=$3 text=${4:-}
  local out status
  out=$("$check" "$tree" 2>&1)
  status=$?
  if [ "$status" -ne "$want" ]; then
    fail "$name: exit status $status, expected $want; output:"$'\n'"$out"
  elif [ -n "$text" ] && ! grep -qxF -- "$text" <<<"$out"; then
    fail "$name: no line \"$text\" in:"$'\n'"$out"
  fi
}

expect "this repository" "$root" 0

# Arrows planted in a copy of the repository's own table and sources, one at a time.
copy=$work/copy
mkdir -p "$copy/docs"
cp "$root/docs/ARCHITECTURE.md" "$copy/docs/"
cp -r "$root/src" "$copy/src"
while IFS='|' read -r file include arrow; do
  saved=$work/saved
  cp "$copy/src/$file" "$saved"
  echo "#include \"$include\"" >>"$copy/src/$file"
  line=$(wc -l <"$copy/src/$file")
  expect "$file including $include" "$copy" 1 \
    "src/$file:$line: $arrow ($include) is not allowed by the layer table"
  cp "$saved" "$copy/src/$file"
done <<'CASES'
util/utf8.cpp|main/setup.h|util -> main
pairing/disconnect.cpp|commands/commands.h|pairing -> commands
platform/shell.h|platform/linux/gtk_loop.h|platform -> platform/linux
platform/linux/gtk_loop.cpp|app/app.h|platform/linux -> app
platform/linux/gtk_loop.cpp|context/page_scripts.h|platform/linux -> context
app/build_settings.h.in|ui/tray.h|app -> ui
CASES
expect "the copy, restored" "$copy" 0

# A small tree whose table itself is at fault.
small=$work/small
mkdir -p "$small/docs" "$small/src/low" "$small/src/high"
echo '#include "low/a.h"' >"$small/src/high/b.cpp"
echo '// nothing' >"$small/src/low/a.h"
table() {
  {
    echo '# Layers'
    echo '<!-- layers:begin -->'
    echo '| folder | may include |'
    echo '|---|---|'
    printf '%s\n' "$@"
    echo '<!-- layers:end -->'
  } >"$small/docs/ARCHITECTURE.md"
}
table '| high | low |' '| low | — |'
expect "a table in order" "$small" 0
table '| high | — |' '| low | high |'
expect "a row naming a folder above it" "$small" 1 \
  "check-layers: the row of low names high, which is not below it"
table '| high | low |'
expect "a source folder missing from the table" "$small" 1 \
  "src/low/a.h: its folder is not in the layer table"
printf '| high | low |\n| low | — |\n' >"$small/docs/ARCHITECTURE.md"
expect "no markers" "$small" 1

[ "$failures" -eq 0 ] || exit 1
echo "check-layers behaves as its table says"
