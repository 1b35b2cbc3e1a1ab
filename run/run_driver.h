// The run driver: the phases of a run in their fixed order.
#pragma once

void setUpScreen();
void checkRights();
// The whole run; never returns.
[[noreturn]] void runProgram();
