// The observation hook: after each operation's result line, and after the zero fill of v,
// outside every timed interval, a probe build hands the workspace to the tests. In the
// shipped builds it is nothing.
#pragma once

#include <cstdio>

#include "workspace.h"

#ifdef OPCOST_OBSERVE

struct workspace_view {
  integer i1, i2, i3, i4;
  float f1, f2, f3;
  integer n;
  // The addresses of v and fp: their values are stale once released or closed.
  integer* const* v;
  FILE* const* fp;
  const char* fname;
  const char* s;
};

void observe(const char* text, const workspace_view& workspace);

#define OBSERVE(text) observe(text, {i1, i2, i3, i4, f1, f2, f3, n, &v, &fp, fname, s})

#else

#define OBSERVE(text) ((void)0)

#endif
