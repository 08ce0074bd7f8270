// The first row of every program's table: the empty statement, whose cost per iteration
// is the overhead that every later row is net of. Its set-up gives the operands their
// first values. A table of rows, expanded where it is included (see catalogue_table.h).

OPCOST_CATEGORY("Null Loop", 1000000)
// i4 is read by "i1 = sum3(i2, i3, i4)" and assigned by no statement.
OPCOST_UNTIMED(i1 = i2 = i3 = i4 = 5; f1 = f2 = f3 = 5.0; SET_UP(i4);)
OPCOST_BASELINE({})
