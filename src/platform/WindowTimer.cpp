#include "platform/WindowTimer.h"

#include <QTimer>

namespace platform {

void setWindowTimerInterval(QTimer *timer, int ms) { timer->setInterval(windowTimerInterval(ms)); }

void startWindowTimer(QTimer *timer, int ms)
{
    setWindowTimerInterval(timer, ms);
    timer->start();
}

} // namespace platform
