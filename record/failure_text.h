// The words of a failed transfer on the failure line, one pointer each, so
// that the run can tell which of them a failure came with.
#pragma once

extern const char* const ReadFailureText;   // "  Leesfout"
extern const char* const WriteFailureText;  // "  Schrijffout"
