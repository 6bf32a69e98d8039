#!/usr/bin/env bash
# Measures a cold CI run as a small machine would see it: the committed tree cloned into a
# scratch folder, run by the CI entry (.ci/run, which keeps no compiler cache) on only the given
# cores (default 0,1).
# Usage: bash tools/cold_run.sh [cores]   e.g. bash tools/cold_run.sh 0,1
# Prints the wall-clock time of the whole run (set-up, three builds, every test) at the end, and
# the processor time it used (what a machine with nothing else to run spends, spread on its cores).
set -euo pipefail
cd "$(dirname "$0")/.."
cores=${1:-0,1}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zovi-cold-run-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
git clone -q --no-hardlinks . "$scratch/tree"
export CCACHE_DIR="$scratch/ccache"
mkdir -p "$CCACHE_DIR"
start=$SECONDS
status=0
(cd "$scratch/tree" && taskset -c "$cores" bash .ci/run) || status=$?
elapsed=$((SECONDS - start))
echo "== cold run on cores $cores: $((elapsed / 60)) min $((elapsed % 60)) s (exit status $status)"
echo "== processor time of the run (user, system):"
# (The builtin writes to a file: in a pipeline it would run in a subshell that has no children.)
times >"$scratch/times"
tail -n 1 "$scratch/times"
exit $status
