// A line's five trial fields where they wait for its last trial (the ns programs): each is
// kept as its trial ends and all are printed before the line's cost.
#pragma once

#include <cstdio>

#include "platform.h"

// Keeps a trial's field. It takes printf's place and arguments, and like printf it is
// called in another translation unit, so that the driver's code is the same whichever way
// its fields are printed, and with it every timed loop as the optimiser lays it out.
int keep_field(const char* format, int clicks);
// Prints the fields kept since the last call, in order, each in printf's format.
void print_kept_fields();

// The ticks a trial's field counts as one, platform.h's ticks_per_trial_field, defined in
// another translation unit: a division the optimiser cannot fold into the driver's code
// keeps that code, and with it every timed loop, laid out alike in a build's program and
// its ns program, which divide by different numbers.
extern const int ticks_per_field;

#if OPCOST_FIELDS_AFTER_TRIALS
#define TRIAL_FIELD keep_field
#else
#define TRIAL_FIELD printf
#endif
