// What the probe's clock tells its observation hook.
#pragma once

// How many times the program has read the clock so far.
long scripted_readings();

// Where standard output stood, in bytes written, at the given reading (counting from 0),
// or -1 where standard output is not a file.
long output_offset_at_reading(long reading);
