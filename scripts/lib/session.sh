# Sourced by test.sh and the benchmarks: a private desktop session in a
# fresh folder (its runtime folder, an X server with jwm, a PulseAudio server
# with a null sink, a session bus), stopped and removed again when the script exits;
# start_pipewire (pipewire.sh) can take over the sound later. With
# JUBILO_KEEP_LOGS=DIR the folder, logs and all, is copied there first.
# start_session [quiet]
_session_lib=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=xserver.sh
. "$_session_lib/xserver.sh"
# shellcheck source=pulse.sh
. "$_session_lib/pulse.sh"
# shellcheck source=dbus.sh
. "$_session_lib/dbus.sh"
# shellcheck source=pipewire.sh
. "$_session_lib/pipewire.sh"

start_session() {
  SESSION_DIR=$(mktemp -d /tmp/jubilo-session.XXXXXX)
  chmod 700 "$SESSION_DIR"
  export XDG_RUNTIME_DIR="$SESSION_DIR/xdg"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  trap stop_session EXIT
  if [ "${1:-}" = quiet ]; then
    start_xserver "$SESSION_DIR" >/dev/null
    start_pulse "$SESSION_DIR" >/dev/null
    start_dbus "$SESSION_DIR" >/dev/null
  else
    start_xserver "$SESSION_DIR"
    start_pulse "$SESSION_DIR"
    start_dbus "$SESSION_DIR"
  fi
}
stop_session() {
  stop_pipewire
  stop_dbus
  stop_pulse
  stop_xserver
  [ -n "${JUBILO_KEEP_LOGS:-}" ] && cp -r "$SESSION_DIR" "$JUBILO_KEEP_LOGS"
  [ -n "${SESSION_DIR:-}" ] && rm -rf "$SESSION_DIR"
}
