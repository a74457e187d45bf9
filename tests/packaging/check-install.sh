#!/usr/bin/env bash
# check-install.sh BUILD_DIR BINDIR PKGLIBDIR DATADIR MANDIR
# Installs the build into a scratch root, then packs it as a .deb, checks it
# with lintian and installs it with dpkg into a scratch root of its own, and
# checks both trees: files in their places, the desktop entries and metainfo
# valid, the man pages render, jubilo-info runs, and the installed jubilo
# loads the installed decoding library through its run path. Last, removing
# the package must leave nothing behind.
set -euo pipefail
build=$1 bindir=$2 pkglibdir=$3 datadir=$4 mandir=$5
scratch=$(mktemp -d /tmp/jubilo-packaging.XXXXXX)
jubilo_pid=
cleanup() {
  [ -n "$jubilo_pid" ] && kill "$jubilo_pid" 2>/dev/null && wait "$jubilo_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Where no mimeapps.list sets a default, xdg-mime takes the first entry that
# mimeinfo.cache names for a type, and update-desktop-database lists them by
# name. The installed entries go beside stand-ins for file managers, as in
# /usr/share/applications, with a home and configuration of nobody's: the
# jukebox must not become the default for folders, with or without a file
# manager, while it stays the one player for MP3 files.
check_defaults() {
  local installed=$1 mime=$scratch/mime
  mkdir -p "$mime/apps/applications" "$mime/home" "$mime/config"
  cp "$installed"/*.desktop "$mime/apps/applications/"
  local query=(env -i PATH="$PATH" HOME="$mime/home" XDG_DATA_HOME="$mime/home/.local/share"
    XDG_DATA_DIRS="$mime/apps" XDG_CONFIG_HOME="$mime/config" XDG_CONFIG_DIRS="$mime/config" xdg-mime query default)
  local managers fm folders
  for managers in "" "pcmanfm thunar org.gnome.Nautilus"; do
    for fm in $managers; do
      printf '[Desktop Entry]\nType=Application\nName=%s\nExec=%s %%U\nMimeType=inode/directory;\n' "$fm" "$fm" \
        >"$mime/apps/applications/$fm.desktop"
    done
    update-desktop-database "$mime/apps/applications" || fail "update-desktop-database"
    [ "$("${query[@]}" audio/mpeg)" = jubilo.desktop ] || fail "jubilo.desktop is not the default for audio/mpeg"
    folders=$("${query[@]}" inode/directory)
    [[ "$folders" != *jubilo* ]] || fail "installing makes $folders the default for folders${managers:+ over $managers}"
    [[ -z "$managers" || " $managers " == *" ${folders%.desktop} "* ]] || fail "folders open with '$folders', no file manager"
  done
  rm -rf "$mime"
}

check_tree() {
  local root=$1 prefix=$1/usr
  echo "== $root"
  local f
  for f in "$bindir/jubilo" "$bindir/jubilo-info" "$bindir/jubilo-snapcast-control" "$pkglibdir/libmpegdll.so" \
           "$datadir/applications/jubilo.desktop" \
           "$datadir/metainfo/io.github.jubilo.Jubilo.metainfo.xml" \
           "$datadir/doc/jubilo/copyright" "$datadir/doc/jubilo/changelog.gz"; do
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

  # The menu entry opens tracks and playlists, several at a time ("Open
  # with" on a selection).
  local desktop="$prefix/$datadir/applications/jubilo.desktop"
  desktop-file-validate "$desktop" || fail "desktop-file-validate jubilo.desktop"
  grep -qx 'Exec=jubilo %F' "$desktop" || fail "Exec line"
  grep -qx 'Icon=jubilo' "$desktop" || fail "Icon line"
  local audio='audio/mpeg;audio/x-mp3;audio/mp2;audio/x-mpegurl;audio/mpegurl;application/vnd.apple.mpegurl;audio/x-scpls;'
  grep -qx "MimeType=$audio" "$desktop" || fail "MimeType line"
  ! grep -q '^NoDisplay=' "$desktop" || fail "the menu entry is hidden"
  check_defaults "$prefix/$datadir/applications"
  local metainfo="$prefix/$datadir/metainfo/io.github.jubilo.Jubilo.metainfo.xml"
  appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
  local provided
  provided=$(sed -n 's|.*<mediatype>\(.*\)</mediatype>.*|\1;|p' "$metainfo" | tr -d '\n')
  [ "$provided" = "$audio" ] || fail "the metainfo provides '$provided', the menu entry opens '$audio'"

  # The man pages: compressed as Debian has them, and rendered without a
  # warning from groff (lintian's check).
  local page
  for page in jubilo jubilo-info jubilo-snapcast-control; do
    local man="$prefix/$mandir/man1/$page.1.gz"
    if [ ! -f "$man" ]; then fail "missing man page $page.1.gz"; continue; fi
    gzip -t "$man" || fail "$page.1.gz is not gzip"
    local warnings
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$man" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$page.1: $warnings"
    LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$man" 2>/dev/null | grep -q "^ *$page - " \
      || fail "$page.1 has no NAME line for $page"
  done

  "$prefix/$bindir/jubilo-info" "$JUBILO_FIXTURES/audioinfo/m1-cbr128-stereo-v11.mp3" >"$scratch/info.txt" \
    || fail "installed jubilo-info failed"
  grep -q 'Title:    Title One' "$scratch/info.txt" || fail "installed jubilo-info did not read the tag"

  # Qt HttpServer is GPL-3 only (Qt 6.4, and Debian's package of it): a
  # program that links it is GPL-3 as a whole, which the copyright's header
  # paragraph, the package as a whole, must say.
  if readelf -d "$prefix/$bindir/jubilo" | grep -q 'NEEDED.*\[libQt6HttpServer\.'; then
    sed '/^$/q' "$prefix/$datadir/doc/jubilo/copyright" | grep -qx 'License: GPL-3' \
      || fail "jubilo links Qt HttpServer (GPL-3), the copyright does not license the package as GPL-3"
  fi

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
# The package as Debian's tools see it.
maintainer=$(dpkg-deb -f "$deb" Maintainer)
address='<[^<>@ ]+@[^<>@ ]+>$'
[[ "$maintainer" =~ $address ]] || fail "Maintainer '$maintainer' has no address"
dpkg-deb -f "$deb" Description | grep -q 'M3U\|\.m3u' || fail "the description does not name M3U playlists"
# A library in a private folder needs no ldconfig; no script at all is wanted.
scripts=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -vx 'control\|md5sums\|' || true)
[ -z "$scripts" ] && echo "no maintainer scripts" || fail "maintainer scripts in the package: $(echo $scripts)"
if zcat "$scratch/install/usr/$datadir/doc/jubilo/changelog.gz" >"$scratch/changelog"; then
  [ "$(dpkg-parsechangelog -l "$scratch/changelog" -S Version)" = "$(dpkg-deb -f "$deb" Version)" ] \
    || fail "the changelog's last version is not the package's"
fi
# No error and no warning (what lintian shows by default).
if lintian --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1; then
  echo "lintian: no error, no warning"
else
  cat "$scratch/lintian.log" >&2
  fail "lintian"
fi

# Installed by dpkg into a root of its own (the dependencies are this
# machine's, not that root's), checked, then removed as "apt remove" does:
# the package must be gone, not left in state "rc", and so must its files.
root=$scratch/deb
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg=(dpkg --root="$root" --force-depends)
[ "$(id -u)" -eq 0 ] || dpkg+=(--force-not-root)
"${dpkg[@]}" --install "$deb" >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log" >&2; fail "dpkg --install"; }
check_tree "$root"
"${dpkg[@]}" --remove jubilo >>"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log" >&2; fail "dpkg --remove"; }
state=$(dpkg-query --root="$root" -W -f='${db:Status-Abbrev}' jubilo 2>/dev/null || true)
[[ -z "$state" || "$state" == [up]n* ]] || fail "after removal the package is in state '$state'"
left=$(cd "$root" && find . ! -type d ! -path './var/lib/dpkg/*')
[ -z "$left" ] || fail "removal left files: $(echo $left)"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "all packaging checks passed"
