// The result of a check as one JSON object, for --check --json. Its
// fields are those the manual page lists, in that order; a field that
// does not apply is null, never left out.
#pragma once

#include <string>

// exitCode: the check's; result: its result line after the device, or
// why it could not be tested.
std::string checkJson(int exitCode, const std::string& result);
