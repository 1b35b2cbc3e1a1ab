// What the full pass shows while it runs: its bar on the bar's row; the
// percent done, the time left and with -v the rate go through the phase
// report of every test phase.
#pragma once

#include "engine/full_pass/pass_chunks.h"

void startPassProgress(PassRun& p, int barRow);
// After a transfer: the bar, and the title and -v line at each percent.
void showPassProgress(PassRun& p);
// The bar leaves its row blank; the title is put back.
void endPassProgress(PassRun& p);
// Interrupted: the row under the bar says that the sectors go back now,
// which can take a while, while the bar goes on.
void sayPassPuttingBack(const PassRun& p);
