// --list: drives 0 to 15, one line each, and whether the run would offer
// them. Reads sector 0 and the size; never writes.
#pragma once

// Prints the list on standard output; the exit code (0).
int listDrives(int maxGb);
