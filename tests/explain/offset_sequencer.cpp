// The gear logic with the clunk's window opening one tick later than the
// tool's: a module built from it is one that differs.
#include "gear/sequencer.h"

#define DownCueDelayTicks (DownCueDelayTicks + 1.0)
#include "gear/sequencer.cpp"
