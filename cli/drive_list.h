// --list: the drives there are among 0 to 15 (every number with --all),
// one line each (or one JSON object), and whether the run would offer
// them. Reads sector 0 and the size; never claims, locks or writes.
#pragma once

// Prints the list on standard output; the exit code (0, or 1 when
// standard output did not take it).
int listDrives(int maxGb, bool json, bool all);
