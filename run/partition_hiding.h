#pragma once

void hidePartition();
void restorePartition();
void replugDialog();
// After an interrupt: sector 0 back in its visible form, without a word
// on the screen. Only the two hidden forms are changed.
void putPartitionBack();
