#!/usr/bin/env bash
# Every file the system creates goes through the file layer of platform/
# (file.cpp opens, safe_file.cpp creates): this fails when any other source
# of the library, the command or the fuzzers opens a file for writing by
# itself - a truncating or creating open, a C or C++ stream opened for
# writing, a temporary-name call, a rename or a link.
#
#   bash file-creation.sh SOURCE_DIR
set -uo pipefail
cd "${1:?usage: file-creation.sh SOURCE_DIR}" || exit 1

sources() { grep -rnE "$1" core platform tools fuzz include --include='*.c' --include='*.cpp' --include='*.h' |
            grep -vE '^[^:]+:[0-9]+:\s*//'; }
# Truncating, nameless or named-temporary creation, renames and links:
# safe_file.cpp alone.
found=$({
sources 'O_TRUNC|O_TMPFILE|\bcreat\(|fopen\([^)]*"[wa]|std::(o|)fstream|\bmkstemp|\bmkostemp|\btmpnam\s*\(|\btmpfile\(|\brename(at2?)?\(|\blinkat\(' |
    grep -vE '^platform/safe_file\.(cpp|h):'
# Opens that create or empty a file: the file layer (File::open opens the
# files callers name as an object's storage).
sources 'O_CREAT|\bftruncate\(' | grep -vE '^platform/(file|safe_file)\.(cpp|h):'
})
if [ -n "$found" ]; then
    echo "files opened for writing outside the file layer (platform/safe_file.cpp, platform/file.cpp):"
    echo "$found"
    exit 1
fi
echo "file-creation: every write goes through the file layer"
