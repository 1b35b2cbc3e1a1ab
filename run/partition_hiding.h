#pragma once

void hidePartition();
// lines: rows printed below the re-plug text, for the cleanup.
void restorePartition(int* lines);
// Hides the partition around the re-plug and puts it back once the same
// stick is there again. linesAbove: rows printed since the question,
// cleared with the dialog.
void replugDialog(int linesAbove);
// After an interrupt: sector 0 back in its visible form, without a word
// on the screen. Only the two hidden forms are changed.
bool putPartitionBack();
