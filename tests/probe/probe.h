// What the probe's clock tells its observation hook.
#pragma once

// How many times the program has read the clock so far.
long scripted_readings();
