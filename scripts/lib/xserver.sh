# Sourced by test.sh: starts a private Xvfb (display picked by the server
# itself) and the jwm window manager, which also gives a notification area.
start_xserver() {
  local fifo="$1/displayfd"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >"$1/xvfb.log" 2>&1 &
  XVFB_PID=$!
  local num
  read -r -t 20 num <"$fifo" || { echo "Xvfb did not start" >&2; cat "$1/xvfb.log" >&2; return 1; }
  export DISPLAY=":$num"
  HOME="$1" jwm >"$1/jwm.log" 2>&1 &
  JWM_PID=$!
  for _ in $(seq 50); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break; sleep 0.1; done
  echo "X server on $DISPLAY"
}
stop_xserver() {
  [ -n "${JWM_PID:-}" ] && kill "$JWM_PID" 2>/dev/null
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null
  wait 2>/dev/null || true
}
