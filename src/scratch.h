// The scratch file of "Input/Output", kept safe for the files the user already has: it is
// created exclusively, under another unique name in the same directory when "junk" is
// taken; every reopen goes through the descriptor of the file the program created, so no
// link or file put in its place is ever read, written or truncated; and a signal that
// ends the run while the file exists removes it first. Where a stream cannot be had, the
// stream handed out fails every call at once, so the timed loops run unchanged and time
// the failing calls, and one line on standard error says so.
#pragma once

#include <cstdio>

// Creates the scratch file for writing; fname holds "junk" and receives the name used.
FILE* scratch_create(char* fname);

// Reopens the file that scratch_create made, with mode "r" or "w" ("w" empties it).
FILE* scratch_reopen(const char* mode);

// Removes the file that scratch_create made, if its name still leads to that file.
void scratch_remove();
