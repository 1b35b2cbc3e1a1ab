// The record of transfer errors. On a fake stick an I/O error is a sector
// that does not keep what is written, not the end of the test; the first
// one is shown below the result.
#pragma once

// Forgets the transfer errors of an earlier run.
void resetTransferErrors();

// The transfer just made failed, its status in State.LastStatus. An I/O
// error is noted as a lost sector; anything else (the stick gone, or
// refusing all writes) puts back what is kept and ends the run.
void lostOrFail(const char* message, const char* code);

// The first error noted, as a message line below the result.
void showTransferErrors();
