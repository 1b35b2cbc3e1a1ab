// Why no undo journal can be kept, worded for each surface: Dutch for the
// screen, English for the command line. The journal gives it as data.
#pragma once

#include "undo/journal.h"

// "map /var/lib/meetvlag is niet bruikbaar", for "  - Geen herstelbestand: ".
Text journalProblemDutch(const JournalProblem& problem);
// "cannot use the directory /var/lib/meetvlag: Permission denied".
Text journalProblemEnglish(const JournalProblem& problem);
