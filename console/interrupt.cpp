// An interrupt must not leave the stick changed: the handler only notes
// the signal, and the run acts on it where every sector it wrote has its
// content back.
#include "console/interrupt.h"

#include <unistd.h>

#include <initializer_list>

#include "console/terminal_backend.h"

volatile sig_atomic_t InterruptSignal = 0;

namespace {

void (*InterruptCleanup)() = nullptr;

void noteSignal(int signal) {
  if (InterruptSignal == 0) InterruptSignal = signal;
}

}  // namespace

void installInterruptHandlers() {
  struct sigaction action {};
  action.sa_handler = noteSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait for a key must wake up at once.
  action.sa_flags = 0;
  // Every signal that would end the process and can be caught.
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE}) {
    sigaction(signal, &action, nullptr);
  }
}

void setInterruptCleanup(void (*cleanup)()) { InterruptCleanup = cleanup; }

void handlePendingInterrupt() {
  int pending = InterruptSignal;
  if (pending == 0) return;
  // Once only: the cleanup's own transfers must not end up here again.
  void (*cleanup)() = InterruptCleanup;
  InterruptCleanup = nullptr;
  if (cleanup != nullptr) cleanup();
  // A hung-up terminal is gone: nothing more is written to it.
  terminalRelease(pending == SIGHUP);
  signal(pending, SIG_DFL);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, pending);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(pending);
  _exit(128 + pending);
}
