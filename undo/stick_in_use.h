// The Dutch texts for a stick that a claim could not take, for every
// screen that shows them: the choice of the stick, the re-plug and the
// prompt to put the stick back. They stand here, on the lowest floor that
// prints them (the restorer's prompt); the run above words its screens
// from the same table.
#pragma once

#include "disk/disk_backend.h"
#include "record/text_type.h"

struct StickInUseText {
  // At the choice of the stick: what is in the way ("" when nothing is
  // named), and what to do, with which the run ends.
  Text Found;
  Text Advice;
  // While the re-plug waits for the space bar.
  Text Replug;
  // When the stick is asked back to write sectors back; "" while it is
  // only away.
  Text PutBack;
};

StickInUseText stickInUseText(const DriveInUse& inUse);
