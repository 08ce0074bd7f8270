# The three deliverables, all built from the one program text in src/. A row says what
# its build changes; everything else is the same in the three.
#
#   plain int   width of every integer of the program, in bits
#   optimiser   off: every iteration reads and writes its operands in memory;
#               on:  the loop work is what the optimiser leaves (see optimiser_on)
#   library     hosted: the system library, with a microsecond elapsed-time clock;
#               lib16:  a 16-bit library layer, with a 10-ms millisecond clock
#
#            build       program   plain int  optimiser  library
opcost_build(flat        opcost    32         off        hosted)
opcost_build(optimised   opcost    32         on         hosted)
opcost_build(16bit       opcost16  16         off        lib16)
