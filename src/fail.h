// The two failures the program does not carry on through.
#pragma once

#include <cstddef>

// Reports that `what` (of `size` bytes, where the program itself asked for it) could not be
// allocated and exits with status 1.
[[noreturn]] void out_of_memory(const char* what, std::size_t size = 0);

// The exit status of the run: 1, with a line on standard error, if writing the report failed.
int report_status();
