// Interrupts (INT, TERM, HUP, QUIT, USR1, USR2, ALRM, PIPE) are only
// noted when they arrive; the run acts on them at points where no sector
// is left changed.
#pragma once

#include <csignal>

extern volatile sig_atomic_t InterruptSignal;

void installInterruptHandlers();

// What must be put back before the process ends by a signal; the run
// sets it once, before it changes anything on a stick.
void setInterruptCleanup(void (*cleanup)());

// At a safe point: when an interrupt is pending, run the cleanup, give
// the terminal back and end by that same signal.
void handlePendingInterrupt();
