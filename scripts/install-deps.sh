#!/usr/bin/env bash
# Installs every build, run and test dependency on Debian 12 with apt.
# Safe to run again: it only asks apt for what is missing, so a second run takes a second.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build ccache pkg-config git
  # core libraries
  libfmt-dev libtbb-dev libboost-dev nlohmann-json3-dev libmimalloc-dev
  libsqlite3-dev sqlite3 libicu-dev
  # image codecs and colour
  libjpeg62-turbo-dev libpng-dev libtiff-dev libgif-dev libwebp-dev libopenexr-dev libjxl-dev
  libheif-dev liblcms2-dev
  # containers, compression, network, USB
  libyaml-dev libzip-dev zlib1g-dev libbrotli-dev libssl-dev libcurl4-openssl-dev libusb-1.0-0-dev
  # tests and benchmarks (openssl makes the test sites' certificate authority; curl is the
  # download benchmark's peer)
  libgtest-dev libgmock-dev libbenchmark-dev openssl curl
  # desktop shell and browser tests
  libwebkit2gtk-4.1-dev xvfb xauth chromium
  # reference tools used as oracles and test material
  libjpeg-turbo-progs libtiff-tools libimage-exiftool-perl exiv2 liblcms2-utils icc-profiles-free
  libraw-bin
  colord-data webp openexr libheif-examples imagemagick libjxl-tools
  # benchmark peers (bench/io whole-process runs, bench/engine's vips linear and pow, and the
  # in-memory vips blur and sharpen of bench/engine's detail benchmarks) and strace for the
  # read-count test
  libvips-tools libvips-dev strace
  # the peer of bench/app's hdr stack merge
  enfuse
  # OpenCV: NL-means, the peer of bench/engine's denoise benchmark (run as a python3 process),
  # and the photograph reader of the heal references (tests/data/engine/heal/make_heal_refs.py)
  python3-opencv
  # an independent TIFF writer for the DNG test files (tests/data/rawdec/make_tifffile_dngs.py)
  python3-tifffile
  # the array arithmetic of the mask references (tests/data/engine/masks/make_mask_refs.py)
  python3-numpy
  # the morphology, distance-transform and guided-filter references
  # (tests/data/engine/field/make_field_refs.py)
  python3-scipy
  # an outside PTP initiator for the simulated camera's PTP/IP front (tools/ptp-sim, tests only)
  gphoto2
  # real EXIF+XMP sample JPEG for the embedded-EXIF reader tests
  libjxl-testdata
  # lens-calibration data read at run time through lensfun-db/db beside the executables
  liblensfun-data-v1
  # Python's yaml module, the peer of the recipe benchmark (bench/app/recipes)
  python3-yaml
  # ONNX models written by the vision tests (tests/vision/make_mock_models.py)
  python3-onnx python3-numpy
  # the panorama solve's benchmark peer and geometry oracle (bench/stitch/solve_bench.py)
  hugin-tools
  # the blend of the panorama stitch's benchmark peer (bench/stitch/stitch_bench.py)
  enblend
  # libFuzzer runtime for the fuzz sessions of fuzz/io/gcc_libfuzzer/run.sh (the code needs g++)
  libclang-rt-14-dev
  # the preview's GPU colour kernels: the Vulkan loader, the GLSL compiler and SPIR-V validator of
  # the build, lavapipe (the CPU Vulkan device the tests run on) and vulkaninfo
  libvulkan-dev glslc spirv-tools mesa-vulkan-drivers vulkan-tools
)
# Node.js 20 comes with the machine image; Debian's own nodejs is only a fallback.
command -v node >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# ONNX Runtime comes from npm (not Debian): checked by its SHA-256, unpacked under third_party/.
"$(dirname "${BASH_SOURCE[0]}")/fetch-onnxruntime.sh"
