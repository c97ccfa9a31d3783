#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A build without tests, benchmarks or the stand-in needs only a compiler,
# CMake, libcurl and libcrypto: the test, benchmark and server libraries are
# hidden from CMake and pkg-config, and the build must still configure, build and install.
# A libc++ build asked of g++ stops at the configure step with its reason.
#   minimal_build_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

hidden=()
for package in GTest benchmark nlohmann_json SQLite3; do
  hidden+=("-DCMAKE_DISABLE_FIND_PACKAGE_$package=ON")
done
# pkg-config, which would find the server libraries, sees no package at all.
mkdir "$scratch/no-pkgconfig"
export PKG_CONFIG_LIBDIR=$scratch/no-pkgconfig PKG_CONFIG_PATH=
cmake -S "$source_dir" -B "$scratch/build" -DBUILD_TESTING=OFF -DQUORVEX_BUILD_DEVSERVER=OFF \
  -DQUORVEX_STATIC_LIBSTDCXX=OFF \
  "${hidden[@]}" >"$scratch/configure.log" 2>&1 || { cat "$scratch/configure.log"; fail "configure"; }
cmake --build "$scratch/build" -j"$(sh "$source_dir/scripts/jobs.sh")" >"$scratch/build.log" 2>&1 ||
  { tail -n 40 "$scratch/build.log"; fail "build"; }
cmake --install "$scratch/build" --prefix "$scratch/usr" >/dev/null || fail "install"
{ [ -x "$scratch/usr/bin/quorvex-cli" ] && [ -x "$scratch/usr/bin/quorvex-cli-legacy" ]; } ||
  fail "clients not installed"
[ ! -e "$scratch/usr/bin/quorvex-devserver" ] || fail "the stand-in was built although switched off"
"$scratch/usr/bin/quorvex-cli" --help >/dev/null || fail "the installed client does not run"
# As a distribution links it: libstdc++ shared, so its updates reach the client.
# The dynamic section names what is linked shared (readelf on ELF systems,
# otool on macOS).
if command -v readelf >/dev/null; then
  readelf -d "$scratch/usr/bin/quorvex-cli" | grep -q 'libstdc++' ||
    fail "libstdc++ is still linked statically"
elif command -v otool >/dev/null; then
  otool -L "$scratch/usr/bin/quorvex-cli" | grep -qE 'libstdc\+\+|libc\+\+' ||
    fail "the C++ library is still linked statically"
else
  echo "neither readelf nor otool: how libstdc++ is linked not checked"
fi

# libc++ is clang's option: with g++ the configure step stops and says so,
# rather than the build failing on an option g++ does not know.
if command -v g++ >/dev/null; then
  if CXX=g++ cmake -S "$source_dir" -B "$scratch/libcxx-gxx" -DBUILD_TESTING=OFF \
    -DQUORVEX_BUILD_DEVSERVER=OFF -DQUORVEX_LIBCXX=ON >"$scratch/libcxx.log" 2>&1; then
    fail "QUORVEX_LIBCXX with g++ configured"
  fi
  grep -q "QUORVEX_LIBCXX needs clang" "$scratch/libcxx.log" ||
    { cat "$scratch/libcxx.log"; fail "QUORVEX_LIBCXX with g++: no reason given"; }
else
  echo "no g++: QUORVEX_LIBCXX with another compiler not tried"
fi
echo "minimal build: ok"
