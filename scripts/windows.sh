#!/usr/bin/env bash
# The Windows lane: a mingw-w64 cross build made on Debian, its tests run under Wine.
#   toolchain  Qt and the libraries, built once from Debian source packages into a cache
#              folder outside the checkout and reused after
#   build      the program and its tests for Windows (build-win/ or $WIN_BUILD_DIR)
#   test       every test that applies, under Wine headless, against the provider simulator
#              built for Linux on loopback
#   package    the NSIS installer, then the installer check: installs it silently under Wine,
#              goes through the whole cycle in the installed program's window on Xvfb against
#              the simulator, uninstalls it and checks that the operator's data is kept
#   check-installer  that check alone, on the installer the last package step made
#   shot F     a screenshot of the real window under Wine and Xvfb into F
#   cached     exits 0 when the toolchain for this script's versions is in the cache
#   key        prints the cache folder of this script's versions
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

# What the toolchain is made of. Any change here gives a new cache folder.
QT_SRC=qt6-base=6.4.2+dfsg-10
CURL_SRC=curl=7.88.1-10+deb12u15
OPENSSL_SRC=openssl=3.0.20-1~deb12u2
SQLITE_SRC=sqlite3=3.40.1-2+deb12u2
XLSXWRITER_SRC=libxlsxwriter=1.1.4-2
ZLIB_SRC=zlib=1:1.2.13.dfsg-1
MINIZIP_SRC=minizip=1.1-8+deb12u1
TOOLCHAIN_REVISION=1  # raise when a build step below changes its options

# Debian packages the Windows lane needs beyond scripts/deps.sh (the Linux lane).
WIN_PACKAGES=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
  wine64 nsis dpkg-dev tcl
)

TRIPLE=x86_64-w64-mingw32
JOBS=${JOBS:-$(nproc)}
CACHE_ROOT=${IDV_WIN_CACHE:-/var/cache/idverify-windows}
KEY=mingw-$( { printf '%s\n' "$QT_SRC" "$CURL_SRC" "$OPENSSL_SRC" "$SQLITE_SRC" \
  "$XLSXWRITER_SRC" "$ZLIB_SRC" "$MINIZIP_SRC" "$TOOLCHAIN_REVISION"
  cat cmake/mingw-w64-x86_64.cmake; } | sha256sum | cut -c1-12)
CACHE=$CACHE_ROOT/$KEY
PREFIX=$CACHE/prefix
export IDV_WIN_PREFIX=$PREFIX
TOOLCHAIN_FILE=$ROOT/cmake/mingw-w64-x86_64.cmake
WIN_BUILD_DIR=${WIN_BUILD_DIR:-$ROOT/build-win}
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver64
export WINEPREFIX=$CACHE/wineprefix WINEDEBUG=${WINEDEBUG:--all} WINEARCH=win64

step_start=0
begin() { step_start=$(date +%s); echo "windows.sh: $1"; }
took() { echo "windows.sh: $1 took $(($(date +%s) - step_start)) s"; }
NICE=(nice -n 5)

install_packages() {
  local missing=()
  for p in "${WIN_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  apt-get update -qq -o DPkg::Lock::Timeout=900
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=900 \
    --no-install-recommends "${missing[@]}"
}

# Source packages come from the same suites as the binary ones: a deb-src twin of each
# deb entry of apt's own sources.
add_source_lines() {
  local twin=/etc/apt/sources.list.d/idverify-deb-src.sources
  [ -f "$twin" ] && return 0
  local src=/etc/apt/sources.list.d/debian.sources
  if [ -f "$src" ]; then
    sed 's/^Types: deb$/Types: deb-src/' "$src" > "$twin"
  elif [ -f /etc/apt/sources.list ]; then
    twin=/etc/apt/sources.list.d/idverify-deb-src.list
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list > "$twin"
  fi
  apt-get update -qq -o DPkg::Lock::Timeout=900
}

# Unpacks one source package (name=version) into $CACHE/src/<name>; prints that folder.
fetch_source() {
  local spec=$1 name=${1%%=*} dir=$CACHE/src/${1%%=*}
  if [ ! -f "$dir/.unpacked" ]; then
    rm -rf "$dir" && mkdir -p "$dir"
    (cd "$dir" && apt-get source -qq --only-source "$spec" >/dev/null)
    local top
    top=$(find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n1)
    [ -n "$top" ] || { echo "windows.sh: apt-get source $spec gave no folder" >&2; exit 1; }
    ln -sfn "$top" "$dir/tree"
    touch "$dir/.unpacked"
  fi
  echo "$dir/tree"
}

cmake_cross() {  # source build-dir extra-args...
  local src=$1 bld=$2; shift 2
  "${NICE[@]}" cmake -S "$src" -B "$bld" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN_FILE" -DIDV_WIN_PREFIX="$PREFIX" \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_PREFIX_PATH="$PREFIX" "$@" >"$bld.configure.log" 2>&1 \
    || { tail -40 "$bld.configure.log"; exit 1; }
  "${NICE[@]}" cmake --build "$bld" -j"$JOBS" >"$bld.build.log" 2>&1 \
    || { grep -B2 -A12 -m3 'error' "$bld.build.log" | head -80; exit 1; }
  cmake --install "$bld" >/dev/null
}

done_step() { [ -f "$CACHE/stamps/$1" ]; }
mark_step() { mkdir -p "$CACHE/stamps" && touch "$CACHE/stamps/$1"; }

build_qt() {
  local src
  src=$(fetch_source "$QT_SRC")
  # Only what the program and its tests use: Core, Gui, Widgets, Concurrent, Test, and
  # Network for the tests' in-process servers; the windows and offscreen platform plugins.
  # Debian's tarball has no wintab, hence no tablet events; the windows platform plugin
  # does not compile without OpenGL, and the dynamic kind needs no library to build. Network
  # on Windows does not compile without its TLS part (Schannel; no library needed either).
  cmake_cross "$src" "$CACHE/build/qt" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_tabletevent=OFF -DINPUT_opengl=dynamic \
    -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF -DFEATURE_xml=OFF \
    -DFEATURE_ssl=ON -DFEATURE_sctp=OFF -DFEATURE_direct2d=ON \
    -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_imageformat_bmp=OFF \
    -DFEATURE_imageformat_ppm=OFF -DFEATURE_imageformat_xbm=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF \
    -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF -DFEATURE_system_doubleconversion=OFF
}

# Writes $PREFIX/lib/pkgconfig/FILE.pc for a library built here without one of its own.
write_pc() {  # FILE NAME DESCRIPTION VERSION LIBS [INCLUDE-SUBDIR] [REQUIRES-LINE]
  local file=$1 name=$2 description=$3 version=$4 libs=$5 subdir=${6:-} requires=${7:-}
  mkdir -p "$PREFIX/lib/pkgconfig"
  {
    echo "prefix=$PREFIX"
    echo "libdir=\${prefix}/lib"
    echo "includedir=\${prefix}/include"
    echo "Name: $name"
    echo "Description: $description"
    echo "Version: $version"
    [ -n "$requires" ] && echo "$requires"
    echo "Libs: -L\${libdir} $libs"
    echo "Cflags: -I\${includedir}$subdir"
  } >"$PREFIX/lib/pkgconfig/$file.pc"
}

build_zlib() {
  # Debian's tarball has no win32 makefiles; the library is its C files, named as zlib's
  # own Windows build names them (zlib1.dll, libz.dll.a for -lz and CMake's FindZLIB).
  local src out=$CACHE/build/zlib
  src=$(fetch_source "$ZLIB_SRC")
  rm -rf "$out" && mkdir -p "$out" "$PREFIX/bin" "$PREFIX/lib/pkgconfig" "$PREFIX/include"
  (cd "$src" && "${NICE[@]}" $TRIPLE-gcc-posix -O2 -shared -o "$out/zlib1.dll" \
      -Wl,--out-implib,"$out/libz.dll.a" adler32.c compress.c crc32.c deflate.c gzclose.c \
      gzlib.c gzread.c gzwrite.c infback.c inffast.c inflate.c inftrees.c trees.c uncompr.c \
      zutil.c)
  cp "$out/zlib1.dll" "$PREFIX/bin/"
  cp "$out/libz.dll.a" "$PREFIX/lib/"
  cp "$src/zlib.h" "$src/zconf.h" "$PREFIX/include/"
  write_pc zlib zlib "zlib compression library" "${ZLIB_SRC#*=}" -lz
}

build_minizip() {
  # minizip's own makefiles are autotools for the host; its few files build directly.
  local src out=$CACHE/build/minizip
  src=$(fetch_source "$MINIZIP_SRC")
  mkdir -p "$out" "$PREFIX/include/minizip" "$PREFIX/lib/pkgconfig" "$PREFIX/bin"
  "${NICE[@]}" $TRIPLE-gcc-posix -O2 -shared -o "$out/libminizip-1.dll" \
    -Wl,--out-implib,"$out/libminizip.dll.a" -I"$PREFIX/include" \
    "$src/ioapi.c" "$src/unzip.c" "$src/zip.c" "$src/iowin32.c" \
    -L"$PREFIX/lib" -lz
  cp "$out/libminizip-1.dll" "$PREFIX/bin/"
  cp "$out/libminizip.dll.a" "$PREFIX/lib/"
  cp "$src"/{ioapi.h,unzip.h,zip.h,crypt.h,iowin32.h} "$PREFIX/include/minizip/"
  write_pc minizip minizip "zip and unzip on top of zlib" "${MINIZIP_SRC#*=}" -lminizip /minizip "Requires: zlib"
}

build_openssl() {
  local src out=$CACHE/build/openssl
  src=$(fetch_source "$OPENSSL_SRC")
  rm -rf "$out" && cp -a "$src/." "$out"
  (cd "$out" && CC=gcc-posix "${NICE[@]}" ./Configure mingw64 --cross-compile-prefix=$TRIPLE- \
      --prefix="$PREFIX" --libdir=lib shared no-tests >configure.log 2>&1 \
    && "${NICE[@]}" make -j"$JOBS" build_libs >build.log 2>&1 \
    && make install_dev install_runtime_libs >install.log 2>&1) \
    || { tail -40 "$out"/*.log; exit 1; }
}

build_curl() {
  local src
  src=$(fetch_source "$CURL_SRC")
  # OpenSSL, not Schannel: the same TLS code and CA handling as on Linux (one PEM blob of
  # the test CA, verified the same way under Wine), and libcrypto is shipped anyway for the
  # workbook decryption. Windows' own certificate store comes in through
  # CURLSSLOPT_NATIVE_CA (utils/httprequest.cpp).
  cmake_cross "$src" "$CACHE/build/curl" -DBUILD_SHARED_LIBS=ON -DBUILD_CURL_EXE=OFF \
    -DBUILD_TESTING=OFF -DCURL_USE_OPENSSL=ON -DCURL_USE_SCHANNEL=OFF -DCURL_ZLIB=ON \
    -DZLIB_LIBRARY="$PREFIX/lib/libz.dll.a" -DZLIB_INCLUDE_DIR="$PREFIX/include" \
    -DCURL_USE_LIBSSH2=OFF -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DUSE_LIBIDN2=OFF -DENABLE_MANUAL=OFF -DCURL_DISABLE_LDAP=ON -DOPENSSL_ROOT_DIR="$PREFIX"
}

build_sqlite() {
  # Debian ships SQLite's full tree; its amalgamation is made on the host (tclsh), then
  # built for Windows.
  local src out=$CACHE/build/sqlite
  src=$(fetch_source "$SQLITE_SRC")
  rm -rf "$out" && mkdir -p "$out/host"
  (cd "$out/host" && "$src/configure" --disable-tcl >configure.log 2>&1 \
    && "${NICE[@]}" make sqlite3.c >make.log 2>&1) || { tail -30 "$out"/host/*.log; exit 1; }
  "${NICE[@]}" $TRIPLE-gcc-posix -O2 -shared -o "$out/libsqlite3-0.dll" \
    -Wl,--out-implib,"$out/libsqlite3.dll.a" \
    -DSQLITE_API='__declspec(dllexport)' -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_COLUMN_METADATA \
    -DSQLITE_SECURE_DELETE -DSQLITE_ENABLE_FTS5 "$out/host/sqlite3.c"
  mkdir -p "$PREFIX/bin" "$PREFIX/lib/pkgconfig" "$PREFIX/include"
  cp "$out/libsqlite3-0.dll" "$PREFIX/bin/"
  cp "$out/libsqlite3.dll.a" "$PREFIX/lib/"
  cp "$out/host/sqlite3.h" "$src/src/sqlite3ext.h" "$PREFIX/include/" 2>/dev/null \
    || cp "$out/host/sqlite3.h" "$out/host/sqlite3ext.h" "$PREFIX/include/"
  write_pc sqlite3 SQLite "SQL database engine" "${SQLITE_SRC#*=}" -lsqlite3
}

build_xlsxwriter() {
  local src
  src=$(fetch_source "$XLSXWRITER_SRC")
  cmake_cross "$src" "$CACHE/build/xlsxwriter" -DBUILD_SHARED_LIBS=ON -DBUILD_TESTS=OFF \
    -DBUILD_EXAMPLES=OFF -DUSE_SYSTEM_MINIZIP=OFF \
    -DZLIB_LIBRARY="$PREFIX/lib/libz.dll.a" -DZLIB_INCLUDE_DIR="$PREFIX/include"
  if [ ! -f "$PREFIX/lib/pkgconfig/xlsxwriter.pc" ]; then
    write_pc xlsxwriter libxlsxwriter "writes spreadsheet workbooks" "${XLSXWRITER_SRC#*=}" -lxlsxwriter "" \
      "Requires.private: zlib"
  fi
}

boot_wine() {
  mkdir -p "$WINEPREFIX"
  "$WINE" wineboot --init >/dev/null 2>&1
  "$WINESERVER" -w
}

# The prefix's settings for a run; each call sets them anew. graphics: null (headless:
# windows exist and get their messages, drawn nowhere) or x11; platform: Qt's platform
# plugin. Wine keeps the host's QT_* variables away from Windows programs, so Qt's go into
# the user's environment in the registry.
wine_settings() {
  "$WINE" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d "$1" /f >/dev/null 2>&1
  "$WINE" reg add 'HKCU\Environment' /v QT_QPA_PLATFORM /d "$2" /f >/dev/null 2>&1
  "$WINE" reg add 'HKCU\Environment' /v QT_PLUGIN_PATH /d "Z:$PREFIX/plugins" /f >/dev/null 2>&1
  # Under test only: no PCRE2 JIT, whose per-thread stack is freed at the end of a thread.
  "$WINE" reg add 'HKCU\Environment' /v QT_ENABLE_REGEXP_JIT /d 0 /f >/dev/null 2>&1
  # A crashing program ends at once instead of waiting in winedbg for someone to look.
  "$WINE" reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /f >/dev/null 2>&1 || true
}

cmd_toolchain() {
  local all_start
  all_start=$(date +%s)
  echo "windows.sh: toolchain $KEY in $CACHE, $JOBS jobs"
  mkdir -p "$CACHE/build" "$CACHE/src" "$PREFIX"
  for s in packages sources zlib qt minizip openssl curl sqlite xlsxwriter wine; do
    if done_step "$s"; then echo "windows.sh: $s already in the cache"; continue; fi
    begin "$s"
    case $s in
      packages) install_packages ;;
      sources) add_source_lines ;;
      qt) build_qt ;;
      zlib) build_zlib ;;
      minizip) build_minizip ;;
      openssl) build_openssl ;;
      curl) build_curl ;;
      sqlite) build_sqlite ;;
      xlsxwriter) build_xlsxwriter ;;
      wine) boot_wine ;;
    esac
    # Installing and apt's lists belong to this machine, not to the cache.
    case $s in packages|sources) ;; *) mark_step "$s" ;; esac
    took "$s"
  done
  touch "$CACHE/complete"
  echo "windows.sh: toolchain ready after $(($(date +%s) - all_start)) s"
}

cmd_cached() { [ -f "$CACHE/complete" ]; }

need_toolchain() {
  cmd_cached && return 0
  echo "windows.sh: no toolchain in $CACHE; run: bash scripts/windows.sh toolchain" >&2
  exit 1
}

# The DLL folders a Windows program of this build loads from: the libraries', Qt's and the
# compiler runtime's.
RUNTIME_DIRS=("$PREFIX/bin" "/usr/lib/gcc/$TRIPLE/12-posix" "/usr/$TRIPLE/lib")

cmd_build() {
  need_toolchain
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$ROOT} CCACHE_NOHASHDIR=1
  mkdir -p "$WIN_BUILD_DIR"
  begin "simulator (Linux)"
  # The tests under Wine talk to the Linux simulator, built here on its own.
  "${NICE[@]}" cmake -S . -B "$WIN_BUILD_DIR/native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBUILD_TESTING=OFF -DIDV_BUILD_BENCH=OFF -DTOVRA_EXTRA_CA_BUNDLE="$WIN_BUILD_DIR/cross/sim/ca.pem" \
    >"$WIN_BUILD_DIR/native.log" 2>&1 || { tail -30 "$WIN_BUILD_DIR/native.log"; exit 1; }
  "${NICE[@]}" cmake --build "$WIN_BUILD_DIR/native" --target provider_sim -j"$JOBS" \
    >>"$WIN_BUILD_DIR/native.log" 2>&1 || { tail -30 "$WIN_BUILD_DIR/native.log"; exit 1; }
  took "simulator (Linux)"
  begin "program and tests (Windows)"
  "${NICE[@]}" cmake -S . -B "$WIN_BUILD_DIR/cross" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN_FILE" -DIDV_WIN_PREFIX="$PREFIX" -DCMAKE_PREFIX_PATH="$PREFIX" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$WINE" -DIDV_BUILD_BENCH=OFF \
    >"$WIN_BUILD_DIR/cross.log" 2>&1 || { tail -40 "$WIN_BUILD_DIR/cross.log"; exit 1; }
  "${NICE[@]}" cmake --build "$WIN_BUILD_DIR/cross" -j"$JOBS" >>"$WIN_BUILD_DIR/cross.log" 2>&1 \
    || { grep -A12 -m5 'error' "$WIN_BUILD_DIR/cross.log" | head -120; exit 1; }
  took "program and tests (Windows)"
}

wine_env() {
  local dirs="" d
  for d in "${RUNTIME_DIRS[@]}"; do dirs+="Z:${d//\//\\};"; done
  export WINEPATH="$dirs" LANG=C.UTF-8
  # One wineserver for the whole run, so that no test pays for starting it.
  "$WINESERVER" -p 600 >/dev/null 2>&1 || true  # one already running serves as well
  wine_settings null offscreen
}

BROKER_PID=""
start_broker() {
  local portfile=$WIN_BUILD_DIR/broker.port
  rm -f "$portfile"
  python3 tests/support/simbroker.py --sim "$WIN_BUILD_DIR/native/tools/provider_sim/provider_sim" \
    --port-file "$portfile" &
  BROKER_PID=$!
  for _ in $(seq 100); do [ -s "$portfile" ] && break; sleep 0.1; done
  [ -s "$portfile" ] || { echo "windows.sh: the simulator broker did not start" >&2; exit 1; }
  export IDV_SIM_BROKER=127.0.0.1:$(cat "$portfile")
}

stop_all() {
  [ -n "$BROKER_PID" ] && kill "$BROKER_PID" 2>/dev/null && wait "$BROKER_PID" 2>/dev/null
  BROKER_PID=""
  "$WINESERVER" -k 2>/dev/null || true
}

cmd_test() {
  need_toolchain
  [ -f "$WIN_BUILD_DIR/cross/CTestTestfile.cmake" ] || { echo "windows.sh: run build first" >&2; exit 1; }
  [ -d "$WINEPREFIX" ] || boot_wine
  wine_env
  trap stop_all EXIT
  start_broker
  begin "tests under Wine"
  local log=$WIN_BUILD_DIR/ctest.log rc=0
  ctest --test-dir "$WIN_BUILD_DIR/cross" --output-on-failure -j"${WIN_TEST_JOBS:-4}" "$@" >"$log" 2>&1 || rc=$?
  took "tests under Wine"
  # The summary: every test's verdict, and each skip with the reason it gave.
  grep -E '^ *[0-9]+/[0-9]+ Test +#' "$log" | sed 's/^ *//'
  echo "windows.sh: skipped under Wine, with the reasons:"
  grep -hE '^SKIP +: ' "$WIN_BUILD_DIR"/cross/Testing/Temporary/LastTest.log | sed 's/^/  /' | sort | uniq -c | sort -rn
  # Test functions and rows over all executables, from Qt Test's own closing lines.
  awk '/^Totals: /{p+=$2; f+=$4; s+=$6} END{printf "windows.sh: test functions under Wine: %d ran, %d passed, %d failed, %d skipped\n", p+f+s, p, f, s}' \
    "$WIN_BUILD_DIR"/cross/Testing/Temporary/LastTest.log
  grep -E 'tests passed|tests failed' "$log" || true
  if [ "$rc" -ne 0 ]; then
    # What each failing check said, last, so that a log's tail (CI keeps only that) names it.
    echo "windows.sh: the failing checks:"
    grep -E -A4 '^FAIL! +: |^QFATAL +: |Exception: |Segmentation|Child aborted|ended with exit code' "$log" | cut -c1-400 | head -80 || true
    sed -n '/The following tests FAILED/,$p' "$log"
    echo "windows.sh: full test output in $log"
  fi
  return "$rc"
}

# Copies a Windows program with every DLL it loads from this build's DLL folders (found
# through objdump, DLLs of DLLs included) and the Qt plugins named into stage/.
deploy() {  # stage exe plugin...
  local stage=$1 exe=$2; shift 2
  rm -rf "$stage" && mkdir -p "$stage"
  cp "$exe" "$stage/"
  local p
  for p in "$@"; do
    mkdir -p "$stage/$(dirname "$p")"
    cp "$PREFIX/plugins/$p" "$stage/$p"
  done
  local queue=() done_names=" " f name d
  mapfile -t queue < <(find "$stage" -type f \( -name '*.exe' -o -name '*.dll' \))
  while [ ${#queue[@]} -gt 0 ]; do
    f=${queue[0]}; queue=("${queue[@]:1}")
    while read -r name; do
      case "$done_names" in *" ${name,,} "*) continue ;; esac
      done_names+="${name,,} "
      for d in "${RUNTIME_DIRS[@]}"; do
        if [ -f "$d/$name" ]; then
          cp "$d/$name" "$stage/$name"
          queue+=("$stage/$name")
          break
        fi
      done
    done < <($TRIPLE-objdump -p "$f" | sed -n 's/^\s*DLL Name: //p')
  done
}

APP_PLUGINS=(platforms/qwindows.dll styles/qwindowsvistastyle.dll)

cmd_package() {
  need_toolchain
  local cross=$WIN_BUILD_DIR/cross exe stage out version dataid
  exe=$cross/src/app/idverify.exe
  [ -f "$exe" ] || { echo "windows.sh: run build first" >&2; exit 1; }
  begin "installer"
  stage=$WIN_BUILD_DIR/stage
  deploy "$stage" "$exe" "${APP_PLUGINS[@]}"
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$cross/CMakeCache.txt")
  dataid=$(data_id)
  # The uninstaller deletes exactly the staged files, deepest folders last.
  local list=$WIN_BUILD_DIR/uninstall-files.nsh rel
  : >"$list"
  (cd "$stage" && find . -type f | sed 's|^\./||' | sort) | while read -r rel; do
    printf 'Delete "$INSTDIR\\%s"\n' "${rel//\//\\}" >>"$list"
  done
  (cd "$stage" && find . -mindepth 1 -type d | sed 's|^\./||' | sort -r) | while read -r rel; do
    printf 'RMDir "$INSTDIR\\%s"\n' "${rel//\//\\}" >>"$list"
  done
  out=$WIN_BUILD_DIR/idverify-$version-setup.exe
  makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DSTAGE="$stage" -DOUTFILE="$out" \
    -DDATAID="$dataid" -DUNINSTLIST="$list" packaging/windows/idverify.nsi
  took "installer"
  echo "windows.sh: $out, $(stat -c %s "$out") bytes ($(du -h "$out" | cut -f1))"
  if [ "${WIN_PACKAGE_CHECK:-1}" = 1 ]; then
    check_installer "$out" "$dataid" || { echo "windows.sh: the installer check failed" >&2; return 1; }
  fi
}

# The installer check again, on the installer the last package step made.
cmd_check_installer() {
  need_toolchain
  local setup
  setup=$(ls -t "$WIN_BUILD_DIR"/idverify-*-setup.exe 2>/dev/null | head -n1)
  [ -n "$setup" ] || { echo "windows.sh: run package first" >&2; exit 1; }
  check_installer "$setup" "$(data_id)" || { echo "windows.sh: the installer check failed" >&2; return 1; }
}

# The per-user data folder's name: the application identifier without its settings suffix.
data_id() {
  local id
  id=$(sed -n 's/^TOVRA_APP_ID:STRING=//p' "$WIN_BUILD_DIR/cross/CMakeCache.txt")
  echo "${id%.preferences.v1.0}"
}

# Installs silently under Wine, then goes through the whole cycle with the installed program
# in its real window on Xvfb (Wine's X11 driver), started from the shortcut's working folder
# with nothing of the build on the DLL or plugin path; uninstalls and checks that the
# operator's data folder is still there. Pictures of each step go to build-win/cycle/.
check_installer() {  # setup.exe data-id
  local setup=$1 dataid=$2 drive=$WINEPREFIX/drive_c
  local appdir="$drive/Program Files/IdVerify" local_dir="$drive/users/${USER:-$(id -un)}/AppData/Local"
  local data="$local_dir/$dataid"
  local menu="$drive/users/${USER:-$(id -un)}/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
  begin "installer under Wine"
  unset WINEPATH
  start_xvfb
  trap 'stop_all; stop_xvfb' EXIT
  wine_x11
  "$WINE" reg delete 'HKCU\Environment' /v QT_PLUGIN_PATH /f >/dev/null 2>&1 || true
  # An operator's first installation: no program, no data, no settings.
  rm -rf "$appdir" "$data" "$local_dir/$dataid.preferences.v1.0"
  "$WINE" "Z:$setup" /S
  local fail=0
  check() { if eval "$2"; then echo "  ok: $1"; else echo "  FAILED: $1"; fail=1; fi; }
  check "program installed" '[ -f "$appdir/idverify.exe" ] && [ -f "$appdir/platforms/qwindows.dll" ]'
  check "data folder created" '[ -d "$data" ]'
  local lnk
  lnk=$(find "$menu" -name '*.lnk' 2>/dev/null | head -n1)
  check "Start-menu shortcut" '[ -n "$lnk" ]'
  # The .lnk keeps its working folder as UTF-16 text: compared with its zero bytes dropped.
  local want="AppData\\Local\\$dataid"
  check "shortcut starts in the data folder" \
    '[ -n "$lnk" ] && tr -d "\\000" <"$lnk" | grep -qaF "$want"'
  if ! installed_cycle "$data"; then
    fail=1
    "$WINE" taskkill /F /IM idverify.exe >/dev/null 2>&1 || true
  fi
  [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null && wait "$SIM_PID" 2>/dev/null
  SIM_PID=""
  "$WINE" "C:\\Program Files\\IdVerify\\uninstall.exe" /S
  # The uninstaller copies itself away first and returns at once; give it its time.
  for _ in $(seq 60); do [ -f "$appdir/idverify.exe" ] || break; sleep 0.5; done
  check "program removed" '[ ! -f "$appdir/idverify.exe" ]'
  check "shortcut removed" '[ -z "$(find "$menu" -name "*.lnk" 2>/dev/null)" ]'
  check "data folder kept, upload.db and the export in it" \
    '[ -f "$data/upload.db" ] && [ -n "$(find "$data" -name "*-export.xlsx")" ]'
  wine_settings null offscreen
  took "installer under Wine"
  return $fail
}

# Where the window's parts are, in the main window's own pixels (the layout of the embedded
# font, as on Linux), and in Wine's own file dialog.
MAIN_TITLE='身份证、手机号、银行卡批量核验工具'
XY_APPKEY=(660 40); XY_SAVE=(1144 41); XY_OPEN=(979 70); XY_UPLOAD=(1065 70)
XY_START=(979 101); XY_EXPORT=(1065 101); XY_CLEAR=(1151 101)
XY_DIALOG_NAME=(327 335); XY_DIALOG_OK=(556 362)

# The cycle an operator goes through, by mouse and keyboard only: AppKey saved, a filled
# template opened and imported, the run confirmed, every verdict exported, the batch
# cleared, the window closed. Checks each step in the files it leaves.
installed_cycle() {  # data-folder
  local data=$1 shots=$CYCLE_SHOTS key=0123456789abcdef0123456789abcdef rows=20
  rm -rf "$shots" && mkdir -p "$shots"
  local book=$shots/book.xlsx sim=$WIN_BUILD_DIR/native/tools/provider_sim/provider_sim
  /usr/bin/python3 tests/package/filled_template.py "$book" "$rows"
  "$sim" --port 18080 --tls-port 18443 --cert-dir "$WIN_BUILD_DIR/cross/sim" --idle-exit 0 \
    >"$shots/sim.log" 2>&1 &
  SIM_PID=$!
  for _ in $(seq 100); do grep -q '^LISTENING ' "$shots/sim.log" && break; sleep 0.1; done
  (cd "$data" && "$WINE" "C:\\Program Files\\IdVerify\\idverify.exe" >"$shots/app.log" 2>&1) &
  local app=$! main
  step() { echo "  cycle: $1"; }
  # ok DESCRIPTION COMMAND...: the command is tried, waiting up to $patience seconds; the
  # cycle stops at the first step that fails, with a picture of the screen.
  local patience=0
  ok() {
    local what=$1; shift
    if until_true "$patience" "$@"; then echo "  ok: $what"; return 0; fi
    failed "$what"
  }
  main=$(window "$MAIN_TITLE" 60) || { failed "the installed program shows no window"; return; }
  ok "installed program runs and makes upload.db in the data folder" test -f "$data/upload.db" || return 1
  window '提示' 20 >/dev/null && shot 01-first-start
  answer '提示' || return 1  # 数据库初始化结束
  step "AppKey and 保存配置"
  click "$main" "${XY_APPKEY[@]}"; xdotool key ctrl+a; xdotool type --delay 20 "$key"
  click "$main" "${XY_SAVE[@]}"
  shot 02-saved
  step "打开文件: Wine's own dialog, the path typed"
  click "$main" "${XY_OPEN[@]}"
  file_dialog "Z:${book//\//\\}" || return 1
  step "上传, Yes"
  click "$main" "${XY_UPLOAD[@]}"
  answer '提示' || return 1  # 确定上传该文件？
  patience=60 ok "$rows records imported into upload.db" db_count_is "$data" $rows || return 1
  sleep 1 && shot 03-imported && close_progress
  step "开始, 确认"
  click "$main" "${XY_START[@]}"
  answer '提示' || return 1
  patience=120 ok "every record answered" db_count_is "$data" $rows "where completed != 0" || return 1
  window '提示' 20 >/dev/null && sleep 1 && shot 04-run-ended
  answer '提示' || return 1  # 任务执行结束，请及时导出数据
  step "导出数据: Wine's own dialog, the suggested name in the working folder"
  click "$main" "${XY_EXPORT[@]}"
  file_dialog "" || return 1
  patience=30 ok "export written into the working folder" has_export "$data" || return 1
  sleep 1 && shot 05-exported && close_progress
  local export
  export=$(find "$data" -name '*-export.xlsx' | head -n1)
  ok "export holds every verdict, each request sent once" \
    /usr/bin/python3 tests/package/check_export.py "$export" "$rows" || return 1
  step "清空数据, Yes"
  click "$main" "${XY_CLEAR[@]}"
  answer '提示' || return 1  # 确认要情况当前任务数据？
  patience=30 ok "the batch cleared" db_count_is "$data" 0 || return 1
  window '提示' 20 >/dev/null && shot 06-cleared
  answer '提示' || return 1  # 数据库清空成功！
  ok "the AppKey is nowhere in the data or the settings folder" \
    not_found "$key" "$data" "$data.preferences.v1.0" || return 1
  step "the close box"
  "$WINE" taskkill /IM idverify.exe >/dev/null 2>&1 || true
  local rc=0
  wait_for_exit "$app" 30 || rc=$?
  ok "the program ended by itself with 0" test $rc = 0
}

CYCLE_SHOTS=$WIN_BUILD_DIR/cycle
shot() { import -window root "$CYCLE_SHOTS/$1.png"; }
failed() { echo "  FAILED: $1 (the screen: $CYCLE_SHOTS/failed.png)"; shot failed; return 1; }
window() {  # title seconds [any] -> prints the newest (visible, unless "any") window so titled
  local w only=--onlyvisible
  [ "${3:-}" = any ] && only=""
  for _ in $(seq $(($2 * 5))); do
    w=$(xdotool search $only --name "^$1\$" 2>/dev/null | tail -n1)
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.2
  done
  return 1
}
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; sleep 0.7; }
# A box takes the keyboard once clicked (there is no window manager to give it); Return
# then presses its default button.
answer() {  # title
  local d
  for _ in 1 2 3; do
    d=$(window "$1" 20) || { failed "no box $1"; return; }
    sleep 0.5
    # A box that closed meanwhile (the one before it) cannot be clicked: look again.
    xdotool mousemove --window "$d" 4 4 click 1 2>/dev/null || continue
    sleep 0.5 && xdotool key Return && sleep 0.7 && return 0
  done
  failed "box $1 not answered"
}
until_true() {  # seconds command...: tries at once, then five times a second
  local n=$(($1 * 5)); shift
  "$@" && return 0
  for _ in $(seq "$n"); do sleep 0.2; "$@" && return 0; done
  return 1
}
db_count_is() {  # data-folder count [where]
  [ "$(sqlite3 -readonly "$1/upload.db" "select count(*) from data_source ${3:-}" 2>/dev/null)" = "$2" ]
}
has_export() { [ -n "$(find "$1" -name '*-export.xlsx')" ]; }
not_found() { local text=$1; shift; ! grep -rqaF "$text" "$@"; }
# Wine draws its own file dialog where the program's (hidden) dialog window is, titled with
# the program's name: the typed name, then its OK button (Return there is not always taken
# by the name field).
file_dialog() {  # typed-path (empty: keep the suggested name)
  local d
  d=$(window 'IdVerify' 20 any) || { failed "no file dialog"; return; }
  sleep 1
  if [ -n "$1" ]; then
    click "$d" "${XY_DIALOG_NAME[@]}"
    xdotool key ctrl+a && xdotool type --delay 20 "$1"
  fi
  click "$d" "${XY_DIALOG_OK[@]}"
  sleep 1.5  # the program's window takes the mouse again only after the dialog has gone
}
# The progress box ends with its one button; it sits at the bottom, in the middle.
close_progress() {
  local d w h
  d=$(window '(提示|导出进度)' 10) || return 0
  eval "$(xdotool getwindowgeometry --shell "$d" 2>/dev/null)" || return 0
  click "$d" $((WIDTH / 2)) $((HEIGHT - 22))
  until_true 10 gone "$d"
}
gone() { ! xdotool getwindowname "$1" >/dev/null 2>&1; }
wait_for_exit() {  # pid seconds
  for _ in $(seq $(($2 * 5))); do kill -0 "$1" 2>/dev/null || { wait "$1"; return; }; sleep 0.2; done
  return 124
}

SIM_PID=""
XVFB_PID=""
start_xvfb() {
  export DISPLAY=:97
  Xvfb $DISPLAY -screen 0 1400x950x24 -nolisten tcp >/dev/null 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 50); do [ -S /tmp/.X11-unix/X97 ] && break; sleep 0.1; done
}
stop_xvfb() {
  [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
  XVFB_PID=""
}
# Wine picks its display driver when its desktop starts: set it, then start anew.
wine_x11() {
  wine_settings x11 windows
  "$WINESERVER" -k >/dev/null 2>&1 || true
  "$WINESERVER" -w >/dev/null 2>&1 || true
  "$WINESERVER" -p 600 >/dev/null 2>&1 || true
}

# A picture of the real window under Wine on Xvfb (Wine's X11 driver, Qt's windows
# platform plugin), in a fresh working folder: the first-start box over the main window.
SHOT_WORK=""
cmd_shot() {  # out.png
  need_toolchain
  local out=$1 exe=$WIN_BUILD_DIR/cross/src/app/idverify.exe
  [ -f "$exe" ] || { echo "windows.sh: run build first" >&2; exit 1; }
  SHOT_WORK=$(mktemp -d "${TMPDIR:-/tmp}/idverify-shot.XXXXXX")
  start_xvfb
  trap 'stop_xvfb; stop_all; rm -rf "$SHOT_WORK"' EXIT
  wine_env
  wine_x11
  (cd "$SHOT_WORK" && "$WINE" "Z:$exe" >/dev/null 2>&1) &
  for _ in $(seq 60); do [ -f "$SHOT_WORK/upload.db" ] && break; sleep 0.5; done
  sleep 5
  import -window root "$out"
  "$WINE" taskkill /F /IM idverify.exe >/dev/null 2>&1 || true
  wine_settings null offscreen
  echo "windows.sh: $out"
}

case ${1:-} in
  toolchain) cmd_toolchain ;;
  shot) cmd_shot "${2:?usage: $0 shot OUT.png}" ;;
  package) cmd_package ;;
  check-installer) cmd_check_installer ;;
  build) cmd_build ;;
  test) shift; cmd_test "$@" ;;
  cached) cmd_cached ;;
  key) echo "$CACHE" ;;
  *) echo "usage: $0 toolchain|build|test|package|check-installer|shot OUT.png|cached|key" >&2; exit 2 ;;
esac
