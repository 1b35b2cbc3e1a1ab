// The drive list as a --list child gives it, and what of it changed since
// the last look: sticks that came, went or were swapped.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The children: /proc/self/exe with the station's environment. fd 3 gets
// the write end of stream when it is given.
pid_t spawn(const std::vector<std::string>& args, int stream, int output);

// A look at the drive list: sticks that came, went or were swapped.
void scan();
