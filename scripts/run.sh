#!/usr/bin/env bash
# run.sh [FOLDER|TRACK|PLAYLIST]: installs what is missing, builds and starts Jubilo.
# Without an argument it plays the demo folder that the build generates.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
build="$top/build"
"$top/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJUBILO_BUILD_TESTS=OFF
if [ $# -eq 0 ]; then
  cd "$build/demo-tunes"
  exec "$build/bin/jubilo"
fi
exec "$build/bin/jubilo" "$@"
