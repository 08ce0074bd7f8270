// The clock the harness reads, the library's part: ticks of elapsed time since the
// program started, at the rate of the clock module linked in (platform.h names it).
#pragma once

#include <cstdint>

std::int32_t elapsed_ticks();
