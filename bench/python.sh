#!/usr/bin/env bash
# python.sh - the Python package against Pillow and against the command, on
# the release build (built here when missing):
#   - read + write of the photo (BMP -> JPEG, JPEG -> PNG) by orvo and by
#     Pillow in the same interpreter, and the ratio (below 1: orvo faster);
#   - the hand-over of a read picture to NumPy: orvo.read against the
#     library's read alone (the block freed at once);
#   - convert_many of 400 files (640 x 480 crops of the photo, BMP -> JPEG)
#     on a LocalCluster of one and of two worker processes, against
#     `orvo convert IN... -d DIR --to jpeg --jobs 2` on the same files.
#
#   bash bench/python.sh        ROUNDS=N (default 5), FILES=N (default 400)
set -euo pipefail
bench=python
ROUNDS=${ROUNDS:-5}
# shellcheck source=common.sh
. "$(dirname "$(readlink -f "$0")")/common.sh"
python=/usr/bin/python3
module=$(ls "$root"/build/release/python/orvo/_orvo*.so 2>/dev/null || true)
if [ -z "$module" ]; then
    cmake --preset release
    cmake --build --preset release --target orvo_python orvo
fi
"$python" -c 'import PIL, numpy, distributed' 2>/dev/null || { echo "$bench: needs python3-pil, python3-numpy and python3-distributed (scripts/setup.sh)" >&2; exit 1; }
PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=$root/build/release/python ROUNDS=$ROUNDS FILES=${FILES:-400} ORVO_COMMAND=$orvo \
    "$python" "$root/bench/python_bench.py" "$BENCH_WORK" "$out"
