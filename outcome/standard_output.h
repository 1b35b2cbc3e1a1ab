// Standard output of the modes a script runs: every write is checked, so
// that a result that never reached its reader does not pass for one.
#pragma once

#include <string>

// Writes text whole to standard output; false when this write or an
// earlier one failed (nothing more is tried then).
bool writeOut(const std::string& text);
// Standard output took everything written to it. Otherwise says so on
// standard error, "meetvlag: write error: " and the reason, and gives
// false.
bool outputWritten();
