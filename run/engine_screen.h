// The engine's report seam filled with the console's drawing and the
// run's own ends.
#pragma once

// Once, before the first test of a run (interactive or --check).
void useScreenReport();
