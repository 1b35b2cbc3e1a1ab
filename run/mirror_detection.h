// The tree of tests a verdict is decided from, after the last sector's
// probe: copies of the last sector a power-of-two distance below it and
// the walks for where the repeating area begins, else the check of the
// whole area, then the full pass. It notes what it finds in the run's
// record for decideVerdict (outcome/verdict.h) and draws the verdict rows.
#pragma once

// A new kind of fake is a new branch here, a kind in outcome/verdict.h
// and its words in outcome/result_line.cpp and outcome/check_json.cpp.
void runVerdictTree();
