#!/usr/bin/env bash
# setup.sh - install what Orvo needs to build, test and benchmark on Debian 12.
#
# Checks each package with dpkg-query and calls apt-get only when something is
# missing: one `apt-get update`, then non-interactive installs.  Works as
# root (CI containers, where sudo is usually absent) and as a normal user
# with sudo.
set -euo pipefail

packages=(
    # build
    cmake ninja-build g++ clang libclang-rt-14-dev zlib1g-dev libdeflate-dev pkg-config python3
    # the components: downloads, text (and a font with the Japanese texts' glyphs)
    libcurl4-openssl-dev libfreetype-dev libfontconfig-dev fonts-ipafont-gothic
    # real windows (SDL2), and a virtual X server to test them on
    libsdl2-dev xvfb xauth
    # reading a real window back (xwd) and pressing its keys (xdotool)
    x11-apps xdotool
    # sound and movie playback: FFmpeg's libraries, FluidSynth with a small
    # General MIDI sound font; the ffmpeg command and mido make and check
    # the media fixtures
    libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev
    libfluidsynth-dev timgm6mb-soundfont ffmpeg python3-mido
    # tests and benchmarks
    libgtest-dev libbenchmark-dev
    # reference tools the tests and benchmarks compare against
    libtiff-tools libjpeg-turbo-progs pngcheck imagemagick netpbm libvips-tools hyperfine
    # fonts for the page text of the benchmark workloads (../shared/bench)
    ghostscript fonts-urw-base35
    # scanners: SANE (its test backend, scanimage as referee), PDF output
    # through qpdf, pdfimages to read it back
    libsane-dev sane-utils libqpdf-dev poppler-utils
    # the Python package: its binding, arrays, the cluster scheduler, its tests
    # and the picture library its benchmark compares against
    python3-dev python3-venv python3-setuptools pybind11-dev python3-numpy
    python3-dask python3-distributed python3-pytest python3-pil
)
# Wanted by one benchmark only (bench/jpeg_bench, the JPEG codec against
# TurboJPEG): a failure to install it is reported, and the rest goes on.
optional=(libturbojpeg0-dev)

installed() {
    [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]
}

missing=()
for p in "${packages[@]}"; do
    installed "$p" || missing+=("$p")
done
wanted=()
for p in "${optional[@]}"; do
    installed "$p" || wanted+=("$p")
done

if [ ${#missing[@]} -eq 0 ] && [ ${#wanted[@]} -eq 0 ]; then
    echo "setup: all $((${#packages[@]} + ${#optional[@]})) packages present"
    exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
    as_root=()
elif command -v sudo >/dev/null; then
    as_root=(sudo)
elif [ ${#missing[@]} -eq 0 ]; then
    echo "setup: ${wanted[*]} not installed (not root, and no sudo): bench/jpeg_bench will not be built" >&2
    exit 0
else
    echo "setup: missing ${missing[*]}, and not root and no sudo to install them" >&2
    exit 1
fi

export DEBIAN_FRONTEND=noninteractive
# Another apt or dpkg run (an unattended upgrade, a second terminal) holds
# the package locks for a while: wait for them, up to ten minutes, rather
# than fail at once.
wait_for_lock=(-o DPkg::Lock::Timeout=600)
apt() { "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "${wait_for_lock[@]}" "$@"; }
if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    apt update -q
    apt install -y -q --no-install-recommends "${missing[@]}"
elif ! apt update -q; then
    echo "setup: cannot update the package lists: ${wanted[*]} not installed, bench/jpeg_bench will not be built" >&2
    exit 0
fi
if [ ${#wanted[@]} -gt 0 ]; then
    echo "setup: installing ${wanted[*]}"
    apt install -y -q --no-install-recommends "${wanted[@]}" ||
        echo "setup: could not install ${wanted[*]}: bench/jpeg_bench will not be built" >&2
fi
