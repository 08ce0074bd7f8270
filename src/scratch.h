// The scratch file of "Input/Output", kept safe for the files the user already has: it is
// created exclusively, under another unique name in the same directory when "junk" is
// taken, only the file the program created is ever reopened or removed, and an interrupt
// while it exists removes it. Where no file can be created the streams handed out fail
// every call at once, so the timed loops run unchanged and time the failing calls.
#pragma once

#include <cstdio>

// Creates the scratch file for writing; fname holds "junk" and receives the name used.
FILE* scratch_create(char* fname);

// Reopens the file that scratch_create made, with mode "r" or "w".
FILE* scratch_open(const char* fname, const char* mode);

// Removes the file that scratch_create made, if it made one.
void scratch_remove(const char* fname);
