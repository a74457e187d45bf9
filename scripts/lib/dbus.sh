# Sourced by session.sh: starts a private session bus reachable only through
# its socket in DIR, and exports its address.
start_dbus() {
  local dir="$1/dbus"
  mkdir -p "$dir"
  dbus-daemon --session --nofork --nopidfile --address="unix:path=$dir/bus" >"$dir/dbus.log" 2>&1 &
  DBUS_PID=$!
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus"
  for _ in $(seq 100); do
    dbus-send --session --dest=org.freedesktop.DBus --print-reply / org.freedesktop.DBus.GetId >/dev/null 2>&1 && break
    sleep 0.05
  done
  dbus-send --session --dest=org.freedesktop.DBus --print-reply / org.freedesktop.DBus.GetId >/dev/null 2>&1 \
    || { echo "dbus-daemon did not start" >&2; cat "$dir/dbus.log" >&2; return 1; }
  echo "Session bus on $DBUS_SESSION_BUS_ADDRESS"
}
stop_dbus() {
  [ -n "${DBUS_PID:-}" ] && kill "$DBUS_PID" 2>/dev/null
  wait "${DBUS_PID:-}" 2>/dev/null || true
}
