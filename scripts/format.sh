#!/usr/bin/env bash
# Formats the C and C++ sources with the committed .clang-format.
#
#   scripts/format.sh           rewrite every file that is not formatted
#   scripts/format.sh --check   change nothing; list the files that are not formatted and exit 1
#                               when there is any
#   scripts/format.sh [--check] FILE...   the same for the named files only
set -euo pipefail
cd "$(dirname "$0")/.."

check=false
if [[ ${1:-} == --check ]]; then
  check=true
  shift
fi
if (($# > 0)); then
  files=("$@")
else
  mapfile -t files < <(git ls-files '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' '*.mm')
fi

unformatted=()
for f in "${files[@]}"; do
  if ! clang-format --dry-run --Werror "$f" >/dev/null 2>&1; then
    unformatted+=("$f")
  fi
done

if ! $check; then
  if ((${#unformatted[@]} > 0)); then clang-format -i "${unformatted[@]}"; fi
  echo "formatted ${#unformatted[@]} of ${#files[@]} files"
  exit 0
fi
if ((${#unformatted[@]} > 0)); then
  printf 'not formatted: %s\n' "${unformatted[@]}"
  echo "${#unformatted[@]} of ${#files[@]} files need scripts/format.sh"
  exit 1
fi
echo "all ${#files[@]} files formatted"
