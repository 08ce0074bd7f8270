// opcost: a cost model of elementary statements on the machine that runs it.
//
// Every operation's statement is timed in five trials of n iterations between
// consecutive clock readings, and its cost per iteration is printed net of the cost of
// an empty loop iteration. The program takes no arguments and prints one table.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fail.h"
#include "kept_fields.h"
#include "observe.h"
#include "platform.h"
#include "scratch.h"
#include "workspace.h"

#if OPCOST_OWN_STATEMENTS
// A program built at run time from a user's own statements: what their file includes and
// declares, then, below, their rows in place of the catalogue's.
#include "statements_prelude.h"
#endif

// The columns of a row's text, and the heading above them: the catalogue's texts fit 30;
// a file of the user's own statements may ask for more.
#ifndef OPCOST_TEXT_FIELD
#define OPCOST_TEXT_FIELD "30"
#define OPCOST_HEADING trial_heading
#endif

node* top = nullptr;

// Pure: a call that writes no memory lets the optimised loops read the operands once,
// before the count, while each call is still made.
OPCOST_OPAQUE [[gnu::pure]] integer sum1(integer a) { return a; }
OPCOST_OPAQUE [[gnu::pure]] integer sum2(integer a, integer b) { return a + b; }
OPCOST_OPAQUE [[gnu::pure]] integer sum3(integer a, integer b, integer c) { return a + b + c; }

OPCOST_OPAQUE void push(integer value) {
  node* record = static_cast<node*>(malloc(sizeof(node)));
  if (record == nullptr) out_of_memory("a list record", sizeof(node));
  record->value = value;
  record->next = top;
  top = record;
}

// The record is unlinked and kept, so that "i1 = pop()" times the unlink alone.
OPCOST_OPAQUE integer pop() {
  node* record = top;
  top = record->next;
  return record->value;
}

// The spread test converts its integers to single precision and multiplies them in
// double. Taking a plain int, this also forms tmax - tmin in plain int first, which is
// 16 bits wide in the 16-bit build. Above 2^24, where not every int has a single, the
// conversion gives the largest single not above the value; C++ itself would round to
// the nearest.
static double single(integer value) {
  float nearest = static_cast<float>(value);
  if (static_cast<double>(nearest) > static_cast<double>(value))
    return std::nextafter(nearest, -HUGE_VALF);
  return nearest;
}

// A category's n is written as the flat builds' count, nbase / divisor there. Every program
// derives its own from its nbase in the same proportion, rounding down as that division
// does, and keeps what its plain int holds of it.
static integer count_of(integer nbase, long long flat_n) {
  return static_cast<integer>(nbase * flat_n / flat_base_count);
}

// The end of a line: its trial fields, where they waited for the last trial, then the
// net cost of one iteration in the program's unit or, where the clock could not time the
// trials, the mark that says so in place of a figure.
static void print_cost(long double net_mics, const char* suffix) {
  if constexpr (fields_after_trials) print_kept_fields();
  if (std::isnan(net_mics))
    printf("%10s\n", "overflow");
  else
    printf(cost_format, static_cast<double>(net_mics * cost_per_mic), suffix);
}

// The one measurement procedure. It is a macro so that it is expanded in place: the
// statement is the body of its own timed loop with nothing around it per iteration, and
// the printed text is the statement's own characters. The closing reading of each trial
// opens the next, so a trial's bookkeeping and printed field fall into the next trial;
// where the fields wait for the last trial, only its bookkeeping does.
// An operation whose trials together reach the limit of plain int (only a 16-bit reading
// of a microsecond clock can, at 32.768 ms) has no true mean: it is not a number, and so
// is every cost net of it. The statement's text is taken once, as written, and so is its
// loop's number, for the loop's label and the row's record alike.
#define MEASURE(...) MEASURE_LOOP(__COUNTER__, #__VA_ARGS__, __VA_ARGS__)
#define MEASURE_LOOP(number, text, ...)                                             \
  RECORD_ROW(number, text)                                                          \
  printf("  %-" OPCOST_TEXT_FIELD "s", text);                                        \
  tmin = tick_ceiling;                                                              \
  tmax = -1;                                                                        \
  tsum = 0;                                                                         \
  ntrials = 0;                                                                      \
  t0 = tbegin = elapsed_ticks();                                                    \
  TRIALS_NOT_UNROLLED while (ntrials < 5) {                                         \
    ntrials++;                                                                      \
    ALIGN_TIMED_LOOP();                                                             \
    for (i = 0; i < n; i++) {                                                       \
      TIMED_LOOP_START(i, number);                                                  \
      __VA_ARGS__;                                                                  \
    }                                                                               \
    t1 = tend = elapsed_ticks();                                                    \
    dt = t1 - t0;                                                                   \
    tsum += dt;                                                                     \
    if (dt < tmin) tmin = dt;                                                       \
    if (dt > tmax) tmax = dt;                                                       \
    TRIAL_FIELD(trial_format, trial_ticks(dt) / ticks_per_field);                   \
    t0 = t1;                                                                        \
  }                                                                                 \
  suffix = "";                                                                      \
  if (single(tmax - tmin) * single(ntrials) > 0.4 * tsum) suffix = "?";             \
  {                                                                                 \
    auto mean = mean_mics(tsum, n, ntrials);                                        \
    if (tend - tbegin > tick_ceiling) mean = NAN;                                   \
    mics = mean;                                                                    \
    print_cost(mean - overhead, suffix);                                            \
  }                                                                                 \
  OBSERVE(text);

int main() {
  // The library's own: the 16-bit build's scanners store, and its rand yields, 16 bits.
  using library::fscanf, library::rand, library::sscanf;
  char s[100] = "";
  char s0123456789[20], sa123456789[20], s12345[20], s123_45[20];
  char sd[20], sdn[20], sf[20], sf62[20];
  char fname[20] = "";
  integer nbase, n, i, t0, t1, dt, tmin, tmax, tsum, ntrials;
  integer i1, i2, i3, i4;
  // The whole readings that open and close an operation's trials.
  std::int32_t tbegin, tend;
  convertible_float f1;
  float f2, f3, mics, overhead;
  integer* v = nullptr;
  FILE* fp = nullptr;
  const char* suffix;

  strcpy(s0123456789, "0123456789");
  strcpy(sa123456789, "a123456789");
  strcpy(s12345, "12345");
  strcpy(s123_45, "123.45");
  strcpy(sd, "%d");
  strcpy(sdn, "%d\n");
  strcpy(sf, "%f");
  strcpy(sf62, "%f6.2");
  setbuf(stdout, nullptr);
  printf("%s", OPCOST_HEADING);
  printf("%s", cost_heading);

  nbase = base_count;
  // The rows are data: each expands here, in the order of the table, into the driver's
  // own code, so that every statement is the body of its own timed loop.
#define OPCOST_CATEGORY(heading, flat_n) \
  n = count_of(nbase, flat_n);           \
  printf("%s (n=%d)\n", heading, n);
#define OPCOST_UNTIMED(...) __VA_ARGS__
#define OPCOST_BASELINE(...) \
  overhead = 0;              \
  MEASURE(__VA_ARGS__)       \
  overhead = mics;
#define OPCOST_OPERATION MEASURE
// A row of a user's file that prints a label of its own in place of its statement.
#define OPCOST_LABELLED(label, ...) MEASURE_LOOP(__COUNTER__, label, __VA_ARGS__)
#include "null_loop_table.h"
#if OPCOST_OWN_STATEMENTS
#include "statements_table.h"
  // The catalogue's rows hand i1 and f1 to the library by address (fscanf, sscanf), so the
  // optimiser keeps every value stored in them, where a call could read it. A user's rows
  // lack those: the addresses are handed over here, with the same effect on every loop.
  asm volatile("" : : "r"(&i1), "r"(&f1) : "memory");
#else
#include "catalogue_table.h"
#endif

  return report_status();
}
