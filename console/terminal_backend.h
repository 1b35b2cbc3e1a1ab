// What a terminal backend provides to the console layer. The program
// links exactly one: linux_terminal/linux_terminal.cpp for a real terminal,
// tests/sim_terminal.cpp in the tests.
//
// Porting guide:
// - terminalStart takes hold of the terminal once, before anything is
//   drawn: keys unechoed one by one, Ctrl+C still an interrupt. When there
//   is no usable 80 x 25 terminal it says so on standard error and ends
//   the process.
// - terminalPresent makes the terminal show Screen (screen_model.h),
//   sending only what changed since the last call.
// - terminalReadInput gives the bytes typed so far, waiting at most
//   timeoutMs for the first one; 0 when none came.
// - terminalEnd draws the last screen, gives the terminal its modes back
//   and ends the process with the exit code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

void terminalStart();
void terminalPresent();
size_t terminalReadInput(uint8_t* buffer, size_t size, int timeoutMs);
// Drops whatever has been typed and not yet read.
void terminalDiscardInput();
[[noreturn]] void terminalEnd(int exitCode);

// After an interrupt: give the terminal its modes back (when it is still
// there) and stop writing to it.
void terminalRelease(bool terminalGone);

// Headless: no terminal at all, for a run a script started. Set before
// terminalStart, which then needs no tty and changes no modes; nothing is
// drawn; every wait for a key reads Escape at once, since no one is there
// to answer; terminalEnd only ends the process. With a progressPrefix,
// the filling of each bar goes to standard error as percentages.
void terminalSetHeadless(const char* progressPrefix);

// A line of the test's progress: a phase begun, or how far it is. Only a
// headless run with a progressPrefix shows it, on standard error.
void terminalReportProgress(const std::string& line);

// The window title while a question waits (OSC 2): the terminal's own
// title is pushed first and comes back with terminalRestoreTitle, also
// when the process ends meanwhile.
void terminalShowTitle(const std::string& text);
void terminalRestoreTitle();
