// --progress-fd: the phases of a check, and its result, as JSON lines on
// a descriptor, for scripts and front ends (the station reads its
// children's tests through it). One object a line, "event" first:
//   {"event":"phase","phase":"top-block check","percent":45,"mb_per_s":null,"seconds_left":12}
//   {"event":"written_back"}
//   {"event":"result", ...the fields of --check --json}
#pragma once

#include <cstdint>
#include <string>

// Lines go to fd from now on (it is closed on exec); -1: nowhere.
void openProgressStream(int fd);

// A phase's share: mbPerSecond and secondsLeft negative when not known.
void streamPhase(const char* phase, int percent, double mbPerSecond, int64_t secondsLeft);
// An event without fields of its own.
void streamEvent(const char* event);

// What else keeps the result of a check (the record of --check --db),
// set once before the check; it gets the object of --check --json.
void setResultRecorder(void (*recorder)(const std::string& resultJson));
// The check's result: on the stream as a "result" event, and to the
// recorder.
void streamResult(const std::string& resultJson);

// A JSON text on one line: the breaks and indents between its fields go
// (strings hold no raw line ends, so nothing inside them changes).
std::string jsonOnOneLine(const std::string& json);
