# Sourced by session.sh, for test.sh: starts a private PipeWire server at
# 48 kHz with one null sink, its session manager and its PulseAudio server,
# all reachable only through sockets in DIR; the session manager gets a
# session bus of its own.
# PULSE_SERVER and JUBILO_SINK then lead pactl, parec and the program there.
start_pipewire() {
  local dir="$1/pipewire"
  mkdir -p "$dir/config/pipewire/pipewire.conf.d" "$dir/state" "$dir/runtime" "$dir/dbus"
  chmod 700 "$dir/runtime"
  export JUBILO_SINK=jubilo_test
  cat >"$dir/config/pipewire/pipewire.conf.d/jubilo.conf" <<EOF
context.properties = {
    default.clock.rate = 48000
    default.clock.allowed-rates = [ 48000 ]
}
context.objects = [
    { factory = adapter
        args = {
            factory.name     = support.null-audio-sink
            node.name        = "$JUBILO_SINK"
            node.description = "Jubilo test sink"
            media.class      = "Audio/Sink"
            audio.position   = "FL,FR"
            audio.rate       = 48000
            object.linger    = true
            monitor.channel-volumes = true
        }
    }
]
EOF
  dbus-daemon --session --nofork --nopidfile --address="unix:path=$dir/dbus/bus" >"$dir/dbus/dbus.log" 2>&1 &
  PIPEWIRE_PIDS=($!)
  # As root the servers would give their threads real-time priority, which a
  # test server does not need: without CAP_SYS_NICE they stay ordinary.
  local run=(env -u PIPEWIRE_RUNTIME_DIR HOME="$dir" XDG_CONFIG_HOME="$dir/config" XDG_STATE_HOME="$dir/state"
    XDG_RUNTIME_DIR="$dir/runtime" DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/dbus/bus" DISABLE_RTKIT=1
    setpriv --bounding-set=-sys_nice --inh-caps=-sys_nice setsid)
  "${run[@]}" pipewire >"$dir/pipewire.log" 2>&1 &
  PIPEWIRE_PIDS+=($!)
  for _ in $(seq 100); do [ -S "$dir/runtime/pipewire-0" ] && break; sleep 0.05; done
  "${run[@]}" wireplumber >"$dir/wireplumber.log" 2>&1 &
  PIPEWIRE_PIDS+=($!)
  "${run[@]}" pipewire-pulse >"$dir/pipewire-pulse.log" 2>&1 &
  PIPEWIRE_PIDS+=($!)
  export PULSE_SERVER="unix:$dir/runtime/pulse/native"
  # Ready once the session manager has made the null sink the default.
  for _ in $(seq 200); do
    pactl get-default-sink 2>/dev/null | grep -qx "$JUBILO_SINK" && break
    sleep 0.05
  done
  pactl get-default-sink 2>/dev/null | grep -qx "$JUBILO_SINK" \
    || { echo "PipeWire did not start" >&2; tail -n 20 "$dir"/*.log >&2; return 1; }
  if ps -L -o cls= -p "$(IFS=,; echo "${PIPEWIRE_PIDS[*]}")" | grep -qvx ' *TS'; then
    echo "PipeWire runs threads with real-time priority" >&2; return 1
  fi
  echo "PipeWire on $PULSE_SERVER at $(pactl list short sinks | awk -v s="$JUBILO_SINK" '$2 == s { print $6 }')"
}
# pipewire_alive: as pulse_alive, for the PipeWire servers.
pipewire_alive() {
  local pid
  for pid in "${PIPEWIRE_PIDS[@]}"; do
    kill -0 "$pid" 2>/dev/null && continue
    echo "A test PipeWire server died during the run; the end of its logs:" >&2
    tail -n 20 "$SESSION_DIR"/pipewire/*.log >&2
    return 1
  done
  pactl info >/dev/null 2>&1
}
stop_pipewire() {
  local pid
  for pid in "${PIPEWIRE_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIPEWIRE_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  PIPEWIRE_PIDS=()
}
