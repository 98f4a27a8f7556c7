#!/usr/bin/env bash
# Installs what a build directory has built into a scratch prefix and uses it
# as a newcomer would: the installed `orvo` runs (also after the prefix is
# moved), the manual page and the completion are in place, and a small C
# program builds and runs against the library once through pkg-config and
# once through a CMake project with find_package(orvo).
#
#   bash install.sh BUILD_DIR C_COMPILER [CFLAGS [LDFLAGS]]    (exit 77: skipped)
#
# CFLAGS and LDFLAGS (each one word list) go to the C program's compile and
# link: the sanitizer options when the library was built with them, since
# its sanitizer calls are resolved by the program.
set -uo pipefail

usage="usage: install.sh BUILD_DIR C_COMPILER [CFLAGS [LDFLAGS]]"
build=$(readlink -f "${1:?$usage}")
cc=${2:?$usage}
read -ra cflags <<< "${3:-}"
read -ra ldflags <<< "${4:-}"
here=$(dirname "$(readlink -f "$0")")
sample=$(readlink -f "$here/../../samples/gradient.bmp")

command -v pkg-config >/dev/null || { echo "install.sh: no pkg-config, skipped"; exit 77; }
[ -f "$build/cmake_install.cmake" ] || { echo "install.sh: $build is not a build directory"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset DESTDIR LD_LIBRARY_PATH PKG_CONFIG_PATH

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# expect NAME EXPECTED COMMAND...: runs COMMAND, compares its standard output.
expect() {
    local name=$1 expected=$2 got
    shift 2
    if ! got=$("$@" 2> "$work/stderr"); then
        fail "$name: exit status $? ($(head -c 400 "$work/stderr"))"
    elif [ "$got" != "$expected" ]; then
        fail "$name: printed '$got', expected '$expected'"
    fi
}

prefix=$work/prefix
if ! cmake --install "$build" --prefix "$prefix" > "$work/install.log" 2>&1; then
    cat "$work/install.log"
    echo "FAIL: cmake --install"
    exit 1
fi

# The command, from the prefix and from wherever the prefix is moved.
version=$("$build/orvo" --version)
expect "installed orvo --version" "$version" "$prefix/bin/orvo" --version
mv "$prefix" "$work/moved" && prefix=$work/moved
expect "moved orvo --version" "$version" "$prefix/bin/orvo" --version
info=$("$prefix/bin/orvo" info "$sample" 2>&1) || fail "moved orvo info: $info"
[[ "$info" == *"BMP (format 7), 1 image"* ]] || fail "moved orvo info printed: $info"

# The manual page and the completion.
[ -s "$prefix/share/man/man1/orvo.1" ] || fail "no share/man/man1/orvo.1"
completion=$prefix/share/bash-completion/completions/orvo
if [ -s "$completion" ]; then
    # What TAB offers after "orvo conv" and after "orvo convert a.bmp b.tif --comp".
    offered=$(PATH="$prefix/bin:$PATH" bash -c '
        source "$1"
        offer() { COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMPREPLY=(); _orvo; echo "${COMPREPLY[*]}"; }
        offer orvo conv
        offer orvo convert a.bmp b.tif --comp' completion "$completion" 2>&1)
    [ "$offered" = $'convert\n--compression' ] || fail "the completion offered: $offered"
else
    fail "no share/bash-completion/completions/orvo"
fi

# pkg-config, from the directory the library was installed in.
pc=$(find "$prefix" -name orvocore.pc -path '*/pkgconfig/*' | head -n 1)
if [ -z "$pc" ]; then
    fail "no orvocore.pc"
else
    export PKG_CONFIG_PATH=$(dirname "$pc")
    libdir=$(pkg-config --variable=libdir orvocore)
    if "$cc" -Wall -Werror "${cflags[@]}" -c "$here/hello.c" -o "$work/hello.o" \
            $(pkg-config --cflags orvocore) > "$work/cc.log" 2>&1 &&
       "$cc" "${ldflags[@]}" "$work/hello.o" -o "$work/hello-pkgconfig" \
            $(pkg-config --libs orvocore) "-Wl,-rpath,$libdir" >> "$work/cc.log" 2>&1; then
        expect "hello through pkg-config" "7 1" "$work/hello-pkgconfig" "$sample"
    else
        cat "$work/cc.log"
        fail "hello.c does not build with pkg-config --cflags --libs orvocore"
    fi
    unset PKG_CONFIG_PATH
fi

# find_package(orvo) in a CMake project of its own.
if cmake -S "$here/consumer" -B "$work/consumer" -G Ninja \
        -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_C_FLAGS="${cflags[*]}" -DCMAKE_EXE_LINKER_FLAGS="${ldflags[*]}" \
        > "$work/consumer.log" 2>&1 &&
   cmake --build "$work/consumer" >> "$work/consumer.log" 2>&1; then
    expect "hello through find_package(orvo)" "7 1" "$work/consumer/hello" "$sample"
else
    cat "$work/consumer.log"
    fail "the CMake project with find_package(orvo) does not build"
fi

[ "$failures" -eq 0 ] || { echo "install.sh: $failures failures"; exit 1; }
echo "install.sh: installed, ran the command, built and ran hello both ways"
