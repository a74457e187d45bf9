#!/usr/bin/env bash
# check-install.sh BUILD_DIR BINDIR PKGLIBDIR DATADIR
# Installs the build into a scratch root, then packs it as a .deb and unpacks
# that into another, and checks both trees: files in their places, the menu
# entry and metainfo valid, jubilo-info runs, and the installed jubilo loads
# the installed decoding library through its run path.
set -euo pipefail
build=$1 bindir=$2 pkglibdir=$3 datadir=$4
scratch=$(mktemp -d /tmp/jubilo-packaging.XXXXXX)
jubilo_pid=
cleanup() {
  [ -n "$jubilo_pid" ] && kill "$jubilo_pid" 2>/dev/null && wait "$jubilo_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

check_tree() {
  local root=$1 prefix=$1/usr
  echo "== $root"
  local f
  for f in "$bindir/jubilo" "$bindir/jubilo-info" "$pkglibdir/libmpegdll.so" \
           "$datadir/applications/jubilo.desktop" "$datadir/metainfo/io.github.jubilo.Jubilo.metainfo.xml"; do
    [ -f "$prefix/$f" ] || fail "missing /usr/$f"
  done
  [ -x "$prefix/$bindir/jubilo" ] || fail "jubilo is not executable"

  local size png
  for size in 16 22 24 32 48 64 128 256; do
    png="$prefix/$datadir/icons/hicolor/${size}x${size}/apps/jubilo.png"
    if [ ! -f "$png" ]; then fail "missing icon $size"; continue; fi
    [ "$(identify -format '%m %w %h' "$png")" = "PNG $size $size" ] || fail "icon $size is not a ${size}x${size} PNG"
    # The drawing, not a blank square: the cabinet, dome, window and edge.
    [ "$(identify -format '%k' "$png")" -ge 5 ] || fail "icon $size is nearly blank"
  done

  local desktop="$prefix/$datadir/applications/jubilo.desktop"
  desktop-file-validate "$desktop" || fail "desktop-file-validate"
  grep -qx 'Exec=jubilo %f' "$desktop" || fail "Exec line"
  grep -qx 'Icon=jubilo' "$desktop" || fail "Icon line"
  grep -qx 'MimeType=audio/mpeg;audio/x-mp3;audio/x-scpls;audio/x-mpegurl;' "$desktop" || fail "MimeType line"
  appstreamcli validate --no-net "$prefix/$datadir/metainfo/io.github.jubilo.Jubilo.metainfo.xml" || fail "appstreamcli validate"

  "$prefix/$bindir/jubilo-info" "$JUBILO_FIXTURES/audioinfo/m1-cbr128-stereo-v11.mp3" >"$scratch/info.txt" \
    || fail "installed jubilo-info failed"
  grep -q 'Title:    Title One' "$scratch/info.txt" || fail "installed jubilo-info did not read the tag"

  # The run path names the library's folder relative to the program, and
  # nothing else (an empty entry would mean the working directory).
  local runpath
  runpath=$(readelf -d "$prefix/$bindir/jubilo" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  [ -n "$runpath" ] || fail "jubilo has no RUNPATH"
  [[ "$runpath" == '$ORIGIN/'* && "$runpath" != *:* ]] || fail "RUNPATH is '$runpath'"
  [ -f "$prefix/$bindir/${runpath#\$ORIGIN/}/libmpegdll.so" ] || fail "RUNPATH '$runpath' does not reach the library"

  # The real search: the program starts, in an empty folder, with nothing
  # beside it but other programs, and the loader reports where the library
  # came from. The window stays up; it is ended once the load is seen. Off
  # the session bus, so it takes no name from the tests of MPRIS.
  mkdir -p "$scratch/run" "$scratch/xdg"
  chmod 700 "$scratch/xdg"
  local lib="$prefix/$bindir/${runpath#\$ORIGIN/}/libmpegdll.so"
  local expected="calling init: $lib"
  (cd "$scratch/run" && exec env -u LD_LIBRARY_PATH -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR="$scratch/xdg" QT_QPA_PLATFORM=offscreen \
      LD_DEBUG=files "$prefix/$bindir/jubilo") >"$scratch/jubilo.log" 2>&1 &
  jubilo_pid=$!
  local found=
  for _ in $(seq 300); do
    if grep -qF "$expected" "$scratch/jubilo.log"; then found=1; break; fi
    kill -0 "$jubilo_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$jubilo_pid" 2>/dev/null || true
  wait "$jubilo_pid" 2>/dev/null || true
  jubilo_pid=
  if [ -z "$found" ]; then
    fail "the installed jubilo did not load $lib"
    grep -i 'mpegdll' "$scratch/jubilo.log" >&2 || tail -20 "$scratch/jubilo.log" >&2
  fi
  rm -rf "$scratch/run" "$scratch/xdg"
}

DESTDIR="$scratch/install" cmake --install "$build" --prefix /usr >/dev/null
check_tree "$scratch/install"

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/pack" >"$scratch/cpack.log" 2>&1 \
  || { cat "$scratch/cpack.log" >&2; fail "cpack"; exit 1; }
debs=("$scratch"/pack/jubilo_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { fail "cpack made no single jubilo .deb"; exit 1; }
deb=${debs[0]}
[ "$(dpkg-deb -f "$deb" Package)" = jubilo ] || fail "package name"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for p in libqt6widgets6 libqt6gui6 libqt6core6 libmpg123-0 libout123-0 mpg123 qt6-qpa-plugins; do
  [[ ", $depends," =~ ,\ $p[\ ,] ]] || fail "Depends lacks $p"
done
dpkg -x "$deb" "$scratch/deb"
check_tree "$scratch/deb"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "all packaging checks passed"
