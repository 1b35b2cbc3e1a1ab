// The log that keeps one line per run: what it came to (outcome/verdict.h),
// and the English texts of sizes and models it is written in.
#pragma once

#include <cstdint>
#include <string>

#include "record/text_type.h"

// The log file: appended to, created 0644 with a header line when new.
// Never a device node, and never a file on the drive under test. 0, or
// with the reason in *problem, the errno (ENODEV for a device node).
int openResultLog(const char* path, std::string* problem);
// The folder of path is sticky and writable by others than its owner
// (such as /tmp): a link there is never followed.
bool sharedStickyFolderOf(const char* path);
// No more lines go to the log.
void closeResultLog();

// The run's line in the log, once; nothing without a log.
void writeResultLog();

// How long the run has taken so far, its waits at prompts left out.
int64_t runNanoseconds();

// Megabytes in English: whole, or with three decimals cut off (4095.999).
Text megabyteText(uint64_t sectors);
// A size as "32 MB" (whole megabytes, rounded), below one as "8 kB".
Text roughSizeText(uint64_t sectors);
