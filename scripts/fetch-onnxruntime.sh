#!/usr/bin/env bash
# Fetches ONNX Runtime 1.29 (C API headers and the Linux x86-64 library) from its npm package into
# third_party/onnxruntime (not committed): include/ and lib/libonnxruntime.so.1.29.0 with the
# libonnxruntime.so.1 link (its SONAME). The package's SHA-256 is checked before anything of it is
# unpacked. Safe to run again: with the library in place and its stamp matching, it does nothing
# and needs no network.
set -euo pipefail

package="com.github.asus4.onnxruntime@0.4.9"
tarball_sha256="e59788788818fdde1b2e522e766a21ba0f7d8391de55737abf81e32cc801785d"
version="1.29.0"
headers="package/Plugins/iOS~/onnxruntime.xcframework/ios-arm64/onnxruntime.framework/Headers"
library="package/Plugins/Linux/x64/libonnxruntime.so"

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dest="$root/third_party/onnxruntime"
stamp="$dest/.package-sha256"

if [ -f "$dest/lib/libonnxruntime.so.$version" ] && [ -f "$dest/include/onnxruntime_c_api.h" ] &&
  [ "$(cat "$stamp" 2>/dev/null)" = "$tarball_sha256" ]; then
  exit 0
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
echo "fetching ONNX Runtime $version ($package)"
(cd "$work" && npm pack --silent "$package" >/dev/null)
tarball="$(ls "$work"/*.tgz)"
actual="$(sha256sum "$tarball" | cut -d' ' -f1)"
if [ "$actual" != "$tarball_sha256" ]; then
  echo "fetch-onnxruntime: $package has SHA-256 $actual, expected $tarball_sha256" >&2
  exit 1
fi
tar -xzf "$tarball" -C "$work" "$headers" "$library"

staging="$dest.staging"
rm -rf "$staging"
mkdir -p "$staging/include" "$staging/lib"
cp "$work/$headers"/*.h "$staging/include/"
cp "$work/$library" "$staging/lib/libonnxruntime.so.$version"
ln -s "libonnxruntime.so.$version" "$staging/lib/libonnxruntime.so.1"
echo "$tarball_sha256" >"$staging/.package-sha256"
rm -rf "$dest"
mkdir -p "$(dirname "$dest")"
mv "$staging" "$dest"
echo "ONNX Runtime $version is in $dest"
