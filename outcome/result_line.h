// The result line of a check after its device, in English, read from the
// verdict record: "sound: 7629 MB (every sector, full pass)", "fake: 4095
// MB good of 30528 MB (limbo)", "damaged: …".
#pragma once

#include <string>

// After decideVerdict, for the verdicts sound, fake, repeating, damaged.
std::string resultLine();
