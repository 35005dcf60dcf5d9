#!/usr/bin/env bash
# Prints the commit that the sources are: in a source archive, the one its packaging/commit
# names; in a git checkout, HEAD, with "-modified" when a file that git tracks differs from it
# (files that it does not track go into no source archive: see scripts/source_archive.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ -f packaging/commit ]]; then
  cat packaging/commit
elif [[ $(git rev-parse --show-toplevel 2>/dev/null) == "$(pwd -P)" ]]; then
  # No optional locks: a status that refreshed the index would start the next build over.
  changes=$(GIT_OPTIONAL_LOCKS=0 git status --porcelain --untracked-files=no)
  echo "$(git rev-parse HEAD)${changes:+-modified}"
else
  echo "unknown"
fi
