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
#include "observe.h"
#include "platform.h"
#include "scratch.h"
#include "workspace.h"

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

// The cost column: the net cost of one iteration in the program's unit or, where the
// clock could not time the trials, the mark that says so in place of a figure.
static void print_cost(long double net_mics, const char* suffix) {
  if (std::isnan(net_mics))
    printf("%10s\n", "overflow");
  else
    printf("%10.2f%s\n", static_cast<double>(net_mics * cost_per_mic), suffix);
}

// The one measurement procedure. It is a macro so that it is expanded in place: the
// statement is the body of its own timed loop with nothing around it per iteration, and
// the printed text is the statement's own characters. The closing reading of each trial
// opens the next, so a trial's bookkeeping and printed field fall into the next trial.
// An operation whose trials together reach the limit of plain int (only a 16-bit reading
// of a microsecond clock can, at 32.768 ms) has no true mean: it is not a number, and so
// is every cost net of it.
#define MEASURE(...)                                                                \
  printf("  %-30s", #__VA_ARGS__);                                                  \
  tmin = tick_ceiling;                                                              \
  tmax = -1;                                                                        \
  tsum = 0;                                                                         \
  ntrials = 0;                                                                      \
  t0 = tbegin = elapsed_ticks();                                                    \
  while (ntrials < 5) {                                                             \
    ntrials++;                                                                      \
    ALIGN_TIMED_LOOP();                                                             \
    for (i = 0; i < n; i++) {                                                       \
      TIMED_LOOP_START(i);                                                          \
      __VA_ARGS__;                                                                  \
    }                                                                               \
    t1 = tend = elapsed_ticks();                                                    \
    dt = t1 - t0;                                                                   \
    tsum += dt;                                                                     \
    if (dt < tmin) tmin = dt;                                                       \
    if (dt > tmax) tmax = dt;                                                       \
    printf("%5d", dt / ticks_per_second);                                           \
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
  OBSERVE(#__VA_ARGS__);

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
  printf("  Operation                         Clicks for each trial ");
  printf("%s", cost_heading);

  nbase = base_count;
  n = nbase;
  printf("%s (n=%d)\n", "Null Loop", n);
  // i4 is read by "i1 = sum3(i2, i3, i4)" and assigned by no statement.
  i1 = i2 = i3 = i4 = 5;
  f1 = f2 = f3 = 5.0;
  SET_UP(i4);
  overhead = 0;
  MEASURE({})
  overhead = mics;

  printf("%s (n=%d)\n", "Int Operations", n);
  i3 = 5;
  i2 = i3;
  i1 = i2;
  SET_UP(i1);
  SET_UP(i2);
  SET_UP(i3);
  MEASURE(i1++)
  MEASURE(i1 = i2)
  MEASURE(i1 = i2 + i3)
  MEASURE(i1 = i2 - i3)
  MEASURE(i1 = i2 * i3)
  MEASURE(i1 = i2 / i3)
  MEASURE(i1 = i2 % i3)

  printf("%s (n=%d)\n", "Float Operations", n);
  f3 = 5.0;
  f2 = f3;
  f1 = f2;
  SET_UP(f1);
  SET_UP(f2);
  SET_UP(f3);
  MEASURE(f1 = f2)
  MEASURE(f1 = f2 + f3)
  MEASURE(f1 = f2 - f3)
  MEASURE(f1 = f2 * f3)
  MEASURE(f1 = f2 / f3)

  printf("%s (n=%d)\n", "Numeric Conversions", n);
  f1 = 123456.789;
  i1 = 123456;
  SET_UP(f1);
  SET_UP(i1);
  MEASURE(i1 = f1)
  MEASURE(f1 = i1)

  printf("%s (n=%d)\n", "Integer Vector Operations", n);
  v = static_cast<integer*>(malloc(n * sizeof(integer)));
  if (v == nullptr) out_of_memory("the vector v", n * sizeof(integer));
  for (i = 0; i < n; i++) v[i] = 0;
  OBSERVE("v[i] = 0");
  MEASURE(v[i] = i)
  MEASURE(v[v[i]] = i)
  MEASURE(v[v[v[i]]] = i)
  free(v);

  printf("%s (n=%d)\n", "Control Structures", n);
  i3 = 5;
  i2 = i3;
  i1 = i2;
  SET_UP(i1);
  SET_UP(i2);
  SET_UP(i3);
  MEASURE(if (i == 5) i1++)
  MEASURE(if (i != 5) i1++)
  MEASURE(while (i < 0) i1++)
  MEASURE(i1 = sum1(i2))
  MEASURE(i1 = sum2(i2, i3))
  MEASURE(i1 = sum3(i2, i3, i4))

  n = nbase / 100;
  strcpy(fname, "junk");
  printf("%s (n=%d)\n", "Input/Output", n);
  strcpy(s, "1234\n");
  fp = scratch_create(fname);
  MEASURE(fputs(s, fp))
  fclose(fp);
  fp = scratch_reopen("r");
  MEASURE(fgets(s, 9, fp))
  fclose(fp);
  fp = scratch_reopen("w");
  MEASURE(fprintf(fp, sdn, i))
  fclose(fp);
  fp = scratch_reopen("r");
  MEASURE(fscanf(fp, sd, &i1))
  fclose(fp);
  scratch_remove();

  n = nbase / 100;
  printf("%s (n=%d)\n", "Malloc", n);
  MEASURE(free(malloc(8)))
  MEASURE(push(i))
  MEASURE(i1 = pop())

  n = nbase / 10;
  printf("%s (n=%d)\n", "String Functions", n);
  MEASURE(strcpy(s, s0123456789))
  MEASURE(i1 = strcmp(s, s))
  MEASURE(i1 = strcmp(s, sa123456789))

  n = nbase / 100;
  printf("%s (n=%d)\n", "String/Number Conversions", n);
  MEASURE(i1 = atoi(s12345))
  MEASURE(sscanf(s12345, sd, &i1))
  MEASURE(sprintf(s, sd, i))
  MEASURE(f1 = atof(s123_45))
  MEASURE(sscanf(s123_45, sf, &f1))
  MEASURE(sprintf(s, sf62, 123.45))

  n = nbase / 100;
  printf("%s (n=%d)\n", "Math Functions", n);
  MEASURE(i1 = rand())
  f2 = 5.0;
  SET_UP(f2);
  MEASURE(f1 = log(f2))
  MEASURE(f1 = exp(f2))
  MEASURE(f1 = sin(f2))
  MEASURE(f1 = sqrt(f2))

  return report_status();
}
