#!/usr/bin/env bash
# check-exports.sh LIBRARY HEADER: the library exports exactly the entries
# its header declares, nothing of the C++ runtime beside them.
set -euo pipefail
lib=$1 header=$2
declared=$(grep -oE 'MPEGDLL_API [^(]* MPEGDLL_CALL [A-Za-z_0-9]+\(' "$header" \
  | sed -E 's/.* MPEGDLL_CALL ([A-Za-z_0-9]+)\(/\1/' | sort)
exported=$(nm -D --defined-only "$lib" | awk '{ print $3 }' | sort)
if [ "$declared" != "$exported" ]; then
  echo "exported symbols differ from the entries of $header (< declared, > exported):"
  diff <(echo "$declared") <(echo "$exported") || true
  exit 1
fi
echo "$(echo "$exported" | wc -l) entries exported, nothing else"
