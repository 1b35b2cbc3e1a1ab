// The Dutch words for a stick the interactive run will not test, all in
// one place: what is in the way, and what to do, with which the run ends.
// The words for a stick in use come from undo/stick_in_use.h, which the
// re-plug and the put-back share.
#pragma once

#include "admission/admission.h"

// Ends the run for a refused stick (any reason but Admitted).
[[noreturn]] void refuseOnScreen(const Admission& admission);
