// What a run came to, and the log that keeps one line of it per run.
#pragma once

#include <cstdint>
#include <string>

#include "record/run_state.h"

enum RunVerdict {
  VerdictNone = 0,
  VerdictSound = 1,
  VerdictFake = 2,
  VerdictRepeating = 3,
  VerdictError = 4
};

const char* verdictName(int verdict);

// The log file: appended to, created 0644 with a header line when new.
// Never a device node, and never a file on the drive under test. 0, or
// with the reason in *problem, the errno (ENODEV for a device node).
int openResultLog(const char* path, std::string* problem);
// No more lines go to the log.
void closeResultLog();
// The file at path (or, while it does not exist, its directory) lies on
// a file system of that disk or of one of its partitions.
bool pathIsOnDisk(const std::string& path, const std::string& diskNode);

// The clock of the run starts; nothing of it is logged yet.
void noteRunStart();
// The drive of the run, as the log names it.
void noteDrive(int drive);
// After the test phases: the verdict, from the state they left.
void noteVerdict();
// A failed transfer is ending the run (message is the failure text).
void noteFailure(const Text& message, const Text& code);

// The run's line in the log, once; nothing without a log.
void writeResultLog();

// Megabytes in English: whole, or with three decimals cut off (4095.999).
Text megabyteText(uint64_t sectors);
// "model" for the log and the title: vendor and model, "" when unknown.
Text driveModelText(int drive);
