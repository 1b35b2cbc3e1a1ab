#include "run/run_driver.h"

int main() { runProgram(); }
