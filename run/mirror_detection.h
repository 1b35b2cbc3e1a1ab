// Mirror detection: copies of the last sector a power-of-two distance
// below it, then the walks for where the repeating area begins. Before a
// stick is called sound, the top-block scan checks the whole drive.
#pragma once

// Sets StickOkFlag for a sound stick; otherwise leaves the verdict and
// GoodMbText for the repair offer.
void detectMirroring();
