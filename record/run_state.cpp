/*
 * Defines the one State object and empties it by assigning a value-initialised one.
 */
#include "record/run_state.h"

RunState State;

void resetRunState() { State = RunState{}; }
