#!/usr/bin/env bash
# Prints the commit that the sources are: in a source archive, the one its packaging/commit
# names; in a git checkout, HEAD, with "-modified" when the working tree differs from it.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ -f packaging/commit ]]; then
  cat packaging/commit
elif [[ $(git rev-parse --show-toplevel 2>/dev/null) == "$(pwd -P)" ]]; then
  # No optional locks: a status that refreshed the index would start the next build over.
  changes=$(GIT_OPTIONAL_LOCKS=0 git status --porcelain)
  echo "$(git rev-parse HEAD)${changes:+-modified}"
else
  echo "unknown"
fi
