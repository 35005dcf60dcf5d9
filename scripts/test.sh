#!/usr/bin/env bash
# Builds desctree and runs every test: set-up first, then the stages of scripts/stages.py,
# side by side as its stage graph allows. Names given run only those stages.
set -euo pipefail
cd "$(dirname "$0")/.."

# Set-up installs Python, which counts the processor time and runs the stages.
if command -v python3 >/dev/null; then
  python3 scripts/cpu_time.py "stage setup" scripts/setup.sh
else
  scripts/setup.sh
fi
exec python3 scripts/stages.py "$@"
