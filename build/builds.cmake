# The three deliverables, all built from the one program text in src/. A row says what
# its build changes; everything else is the same in the three.
#
#   plain int   width of every integer of the program, in bits
#   optimiser   off: every iteration reads and writes its operands in memory;
#               on:  the loop work is what the optimiser leaves (see optimiser_on)
#   library     hosted: the system library; lib16: a 16-bit library layer
#   clock       the clock its program reads, one of the clocks below
#
# Each build makes one program of every variant: its own, and beside it the ns program,
# which is the build in every respect but what its variant row names.
#
#   suffix      added to the build's program name and to its target name (opcost-<build>)
#   cost in     the unit of the cost column: mics (microseconds) or nanos (nanoseconds)
#   clock       build: the build's own; or one of the clocks below
#
# The clocks are the libraries' code: microseconds, the system's monotonic clock; and
# hundredths, the 16-bit library's, in milliseconds that advance in steps of 10.

#            clock         ticks a second  module
opcost_clock(microseconds  1000000         src/clock.cpp)
opcost_clock(hundredths    1000            src/lib16_clock.cpp)

#              variant  suffix  cost in  clock
opcost_variant(own      ""      mics     build)
opcost_variant(ns       -ns     nanos    microseconds)

#            build       program   plain int  optimiser  library  clock
opcost_build(flat        opcost    32         off        hosted   microseconds)
opcost_build(optimised   opcost    32         on         hosted   microseconds)
opcost_build(16bit       opcost16  16         off        lib16    hundredths)
