# The deliverables, all built from the one program text in src/: the three 32-bit builds,
# and beside them the flat and optimised builds in the native ABI. A row says what its build
# changes; everything else is the same in all.
#
#   target      the processor it is built for, a row of processors.cmake
#   plain int   width of every integer of the program, in bits
#   optimiser   off: every iteration reads and writes its operands in memory;
#               on:  the loop work is what the optimiser leaves (see optimiser_on)
#   library     hosted: the system library; lib16: a 16-bit library layer
#   clock       the clock its program reads, one of the clocks below
#
# Every executable of the project, the tests' and opcost-compare's included, binds its
# symbols when it is loaded, so that no first call of a library function runs the dynamic
# linker inside a trial, and keeps its relocated data read-only after that.
add_link_options(-Wl,-z,now -Wl,-z,relro)

# Each build makes one program of every variant: its own, and beside it the ns program,
# which is the build in every respect but what its variant row names.
#
#   suffix      added to the build's program name and to its target name (opcost-<build>)
#   cost in     the unit of the cost column: mics (microseconds) or nanos (nanoseconds)
#   clock       build: the build's own; or one of the clocks below
#   fields      when a trial's printed field is written: each, as the trial ends, so that
#               it falls into the next trial; after, all five after the last trial
#   trials in   what a trial's field counts: seconds, whole ones; or ticks, the trial's own
#               time in ticks of the program's clock, which must then be microseconds
#
# The clocks are the libraries' code: microseconds, the system's monotonic clock; and
# hundredths, the 16-bit library's, in milliseconds that advance in steps of 10. The step
# is the smallest advance of a reading, in nanoseconds.

#            clock         ticks a second  step (ns)  module
opcost_clock(microseconds  1000000         1000       src/clock.cpp)
opcost_clock(hundredths    1000            10000000   src/lib16_clock.cpp)

#              variant  suffix  cost in  clock         fields  trials in
opcost_variant(own      ""      mics     build         each    seconds)
opcost_variant(ns       -ns     nanos    microseconds  after   ticks)

# The count that every category's n derives from, stored in the program's plain int (a
# 16-bit one keeps 16960 of it); and the programs that count from another. The 16-bit ns
# program counts as far as its plain int reaches, n = 32767, 3276 and 327, so that its
# shortest trials last long enough for a microsecond clock to tell them apart; its five
# trials still stay below the 32.768 ms its readings can hold.
set(opcost_nbase 1000000)
#            program   nbase
opcost_nbase(16bit-ns  32767)

# The builds of the plain target keep their rows' names; those of another add the target's
# (flat-x86-64). The default comparison is of the plain target's ns programs, or where this
# compiler cannot build for it, of those of the processor it builds for.
set(opcost_plain_target i686)

#            build       program   target  plain int  optimiser  library  clock
opcost_build(flat        opcost    i686    32         off        hosted   microseconds)
opcost_build(optimised   opcost    i686    32         on         hosted   microseconds)
opcost_build(16bit       opcost16  i686    16         off        lib16    hundredths)
opcost_build(flat        opcost    x86-64  32         off        hosted   microseconds)
opcost_build(optimised   opcost    x86-64  32         on         hosted   microseconds)
# On AArch64, in its own LP64 ABI, where plain int stays 32 bits.
opcost_build(flat        opcost    aarch64 32         off        hosted   microseconds)
opcost_build(optimised   opcost    aarch64 32         on         hosted   microseconds)
opcost_build(16bit       opcost16  aarch64 16         off        lib16    hundredths)
