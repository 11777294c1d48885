// The configuration load of the start-up chain: the one-shot timer's handler around
// LoadStartupConfiguration (start_u_core.h).
#include <QTimer>

#include "entry/start_u.h"
#include "entry/start_u_core.h"

void Tstart_f::Timer_startTimer() {
    Timer_start->stop();
    LoadStartupConfiguration();
}
