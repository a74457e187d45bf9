# Sourced by test.sh: starts a private PulseAudio server with one null sink,
# reachable only through its socket in DIR; no D-Bus (and no X display, through
# which it would start one with dbus-launch), no autospawn. No shared
# memory either: PulseAudio 16 aborts on a failed memfd block import
# (memblock_replace_import) when clients come and go as fast as tests make them.
# JUBILO_PULSE_SHM=yes leaves the server's shared memory on, as a desktop has it.
start_pulse() {
  local dir="$1/pulse"
  mkdir -p "$dir/config/pulse" "$dir/state" "$dir/runtime"
  echo "autospawn = no" >"$dir/config/pulse/client.conf"
  export PULSE_CLIENTCONFIG="$dir/config/pulse/client.conf"
  export JUBILO_SINK=jubilo_test
  env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY HOME="$dir" XDG_CONFIG_HOME="$dir/config" PULSE_RUNTIME_PATH="$dir/runtime" PULSE_STATE_PATH="$dir/state" \
    setsid pulseaudio --daemonize=no -n --exit-idle-time=-1 --use-pid-file=no --realtime=no --high-priority=no \
      --disable-shm="$([ "${JUBILO_PULSE_SHM:-no}" = yes ] && echo no || echo yes)" --disallow-exit=no --log-target=stderr \
      -L "module-native-protocol-unix auth-anonymous=1 socket=$dir/native" \
      -L "module-null-sink sink_name=$JUBILO_SINK rate=44100" \
      -L "module-always-sink" >"$dir/pulse.log" 2>&1 &
  PULSE_PID=$!
  export PULSE_SERVER="unix:$dir/native"
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
  pactl info >/dev/null 2>&1 || { echo "PulseAudio did not start" >&2; cat "$dir/pulse.log" >&2; return 1; }
  pactl set-default-sink "$JUBILO_SINK"
  echo "PulseAudio on $PULSE_SERVER"
}
# pulse_alive: whether the server still answers; if not, says so with the end
# of its log, as every sound test after its death hears nothing.
pulse_alive() {
  [ -n "${PULSE_PID:-}" ] && kill -0 "$PULSE_PID" 2>/dev/null && pactl info >/dev/null 2>&1 && return 0
  echo "The test PulseAudio server died during the run; the end of its log:" >&2
  tail -n 20 "$SESSION_DIR/pulse/pulse.log" >&2
  return 1
}
stop_pulse() {
  if [ -n "${PULSE_PID:-}" ]; then
    kill "$PULSE_PID" 2>/dev/null || true
    wait "$PULSE_PID" 2>/dev/null || true
  fi
  PULSE_PID=
}
