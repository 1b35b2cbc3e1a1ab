// What the full pass measured of the stick's speed, on rows of their own
// near the foot of the screen, so that the verdict and the questions keep
// their rows.
#pragma once

// Nothing when the pass measured nothing.
void showSpeedRows();
