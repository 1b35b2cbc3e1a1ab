// The size bound and the scan for the one stick of the run, by the
// admission check (admission/admission.h).
#pragma once

// The size prompt: State.SizeLimitGb and SizeLimitSectors.
void chooseSizeLimit();
// The first drive inside the bound that the user takes; ends the run when
// there is none, or when it is write-protected.
void findStick();
