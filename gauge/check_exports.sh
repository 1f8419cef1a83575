#!/bin/sh
# Checks that the native gauge module shows exactly the two records the host
# looks for in its dynamic symbol table, both as initialised writable data.
#
# Usage: check_exports.sh NM MODULE
set -eu
if [ $# -ne 2 ]; then
  echo "usage: check_exports.sh NM MODULE" >&2
  exit 2
fi
nm=$1
module=$2

if ! symbols=$("$nm" -D --defined-only "$module"); then
  echo "$module: cannot read its dynamic symbol table with $nm" >&2
  exit 1
fi
found=$(printf '%s\n' "$symbols" | awk 'NF { print $(NF-1), $NF }' | sort)
expected=$(printf 'D ImportTable\nD Linkage\n')

if [ "$found" != "$expected" ]; then
  echo "$module: the dynamic symbol table must hold exactly ImportTable and Linkage, as data (D)." >&2
  echo "expected:" >&2
  printf '%s\n' "$expected" | sed 's/^/  /' >&2
  echo "found:" >&2
  printf '%s\n' "$found" | sed 's/^/  /' >&2
  exit 1
fi
echo "$module: exports ImportTable and Linkage only"
