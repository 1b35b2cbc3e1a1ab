// Interrupts (SIGINT, SIGTERM, SIGHUP) are only noted when they arrive;
// the run acts on them at points where no sector is left changed.
#pragma once

#include <csignal>

extern volatile sig_atomic_t InterruptSignal;

void installInterruptHandlers();

// At a safe point: when an interrupt is pending, put the stick back as it
// was, give the terminal back and end by that same signal.
void handlePendingInterrupt();
