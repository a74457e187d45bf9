#pragma once
// Window timers. The windows were designed around message-based timers that
// never fired more often than every 10 ms, whatever interval they were
// given; ours keep that floor, so a 1 ms interval runs at 10 ms and an idle
// window does not wake the machine a thousand times a second. The intervals
// the windows ask for stay as they are; the floor applies here, underneath.

class QTimer;

namespace platform {

constexpr int kWindowTimerFloorMs = 10;

// The interval a window timer asked for `ms` really runs at.
constexpr int windowTimerInterval(int ms) { return ms < kWindowTimerFloorMs ? kWindowTimerFloorMs : ms; }

// Sets `timer`'s interval to `ms`, raised to the floor; does not start it.
void setWindowTimerInterval(QTimer *timer, int ms);
// The same, then starts it.
void startWindowTimer(QTimer *timer, int ms);

} // namespace platform
