#pragma once

#include <string>

void setUpScreen();
void checkRights();
[[noreturn]] void endRun();
[[noreturn]] void endRun(const std::string& message);
// The whole run; never returns.
[[noreturn]] void runProgram();
