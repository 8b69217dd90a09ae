#!/usr/bin/env bash
# Checks that every C and C++ file of ours follows the root .clang-format
# (clang-format-14 --dry-run --Werror) and names the ones that do not;
# --fix rewrites them instead. Ours: the files under src, tests, bench and tools
# that git tracks or would track (build trees and node_modules are ignored). A
# vendored folder keeps its own style with a .clang-format saying
# "DisableFormat: true".
set -euo pipefail
cd "$(dirname "$0")/.."
CLANG_FORMAT=${CLANG_FORMAT:-clang-format-14}

fix=false
case "${1:-}" in
  "") ;;
  --fix) fix=true ;;
  *) echo "usage: tools/check-format.sh [--fix]" >&2; exit 2 ;;
esac
if ! command -v "$CLANG_FORMAT" >/dev/null; then
  echo "$CLANG_FORMAT not found: run ./dev.sh setup (Debian package clang-format-14)" >&2
  exit 1
fi

DIRS=(src tests bench tools)
files=()
while IFS= read -r -d '' f; do
  case "$f" in
    *.c | *.cc | *.cpp | *.h | *.hpp) if [ -f "$f" ]; then files+=("$f"); fi ;;
  esac
done < <(
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard -- "${DIRS[@]}"
  else
    find "${DIRS[@]}" -name node_modules -prune -o -type f -print0
  fi
)
if [ ${#files[@]} -eq 0 ]; then
  echo "No C or C++ files found under ${DIRS[*]}" >&2
  exit 1
fi

if $fix; then
  "$CLANG_FORMAT" -i --style=file "${files[@]}"
  echo "Formatted ${#files[@]} files."
  exit 0
fi

report=$(mktemp)
trap 'rm -f "$report"' EXIT
if "$CLANG_FORMAT" --dry-run --Werror --style=file "${files[@]}" 2>"$report"; then
  echo "Format check: ${#files[@]} files follow .clang-format."
  exit 0
fi
mapfile -t unformatted < <(sed -nE 's/^(.*):[0-9]+:[0-9]+: error: .*\[-Wclang-format-violations\]$/\1/p' "$report" | sort -u)
if [ ${#unformatted[@]} -eq 0 ]; then
  # clang-format itself failed (its configuration, a file it cannot read):
  # the same message comes once per file.
  head -n 20 "$report" >&2
  exit 1
fi
printf '  %s\n' "${unformatted[@]}" >&2
echo "Format check: ${#unformatted[@]} of ${#files[@]} files differ from .clang-format" \
  "(see one: $CLANG_FORMAT --dry-run <file>; rewrite all: ./dev.sh format)" >&2
exit 1
