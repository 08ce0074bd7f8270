// The catalogue: every row of the table after the Null Loop, in the order it is printed.
// It is included where it is expanded, with the row macros defined by the includer:
//   OPCOST_CATEGORY(heading, n)   a category's heading line and its count, written as the
//                                 flat builds' n; every program derives its own from it
//   OPCOST_UNTIMED(code)          set-up or clean-up, run outside every timed interval
//   OPCOST_OPERATION(statement)   one operation: its statement is the timed loop's body
//                                 and its characters are the printed text

OPCOST_CATEGORY("Int Operations", 1000000)
OPCOST_UNTIMED(i3 = 5; i2 = i3; i1 = i2; SET_UP(i1); SET_UP(i2); SET_UP(i3);)
OPCOST_OPERATION(i1++)
OPCOST_OPERATION(i1 = i2)
OPCOST_OPERATION(i1 = i2 + i3)
OPCOST_OPERATION(i1 = i2 - i3)
OPCOST_OPERATION(i1 = i2 * i3)
OPCOST_OPERATION(i1 = i2 / i3)
OPCOST_OPERATION(i1 = i2 % i3)

OPCOST_CATEGORY("Float Operations", 1000000)
OPCOST_UNTIMED(f3 = 5.0; f2 = f3; f1 = f2; SET_UP(f1); SET_UP(f2); SET_UP(f3);)
OPCOST_OPERATION(f1 = f2)
OPCOST_OPERATION(f1 = f2 + f3)
OPCOST_OPERATION(f1 = f2 - f3)
OPCOST_OPERATION(f1 = f2 * f3)
OPCOST_OPERATION(f1 = f2 / f3)

OPCOST_CATEGORY("Numeric Conversions", 1000000)
OPCOST_UNTIMED(f1 = 123456.789; i1 = 123456; SET_UP(f1); SET_UP(i1);)
OPCOST_OPERATION(i1 = f1)
OPCOST_OPERATION(f1 = i1)

OPCOST_CATEGORY("Integer Vector Operations", 1000000)
OPCOST_UNTIMED(v = static_cast<integer*>(malloc(n * sizeof(integer)));
               if (v == nullptr) out_of_memory("the vector v", n * sizeof(integer));
               for (i = 0; i < n; i++) v[i] = 0;
               OBSERVE("v[i] = 0");)
OPCOST_OPERATION(v[i] = i)
OPCOST_OPERATION(v[v[i]] = i)
OPCOST_OPERATION(v[v[v[i]]] = i)
OPCOST_UNTIMED(free(v);)

OPCOST_CATEGORY("Control Structures", 1000000)
OPCOST_UNTIMED(i3 = 5; i2 = i3; i1 = i2; SET_UP(i1); SET_UP(i2); SET_UP(i3);)
OPCOST_OPERATION(if (i == 5) i1++)
OPCOST_OPERATION(if (i != 5) i1++)
OPCOST_OPERATION(while (i < 0) i1++)
OPCOST_OPERATION(i1 = sum1(i2))
OPCOST_OPERATION(i1 = sum2(i2, i3))
OPCOST_OPERATION(i1 = sum3(i2, i3, i4))

OPCOST_CATEGORY("Input/Output", 10000)
OPCOST_UNTIMED(strcpy(fname, "junk"); strcpy(s, "1234\n"); fp = scratch_create(fname);)
OPCOST_OPERATION(fputs(s, fp))
OPCOST_UNTIMED(fclose(fp); fp = scratch_reopen("r");)
OPCOST_OPERATION(fgets(s, 9, fp))
OPCOST_UNTIMED(fclose(fp); fp = scratch_reopen("w");)
OPCOST_OPERATION(fprintf(fp, sdn, i))
OPCOST_UNTIMED(fclose(fp); fp = scratch_reopen("r");)
OPCOST_OPERATION(fscanf(fp, sd, &i1))
OPCOST_UNTIMED(fclose(fp); scratch_remove();)

OPCOST_CATEGORY("Malloc", 10000)
OPCOST_OPERATION(free(malloc(8)))
OPCOST_OPERATION(push(i))
OPCOST_OPERATION(i1 = pop())

OPCOST_CATEGORY("String Functions", 100000)
OPCOST_OPERATION(strcpy(s, s0123456789))
OPCOST_OPERATION(i1 = strcmp(s, s))
OPCOST_OPERATION(i1 = strcmp(s, sa123456789))

OPCOST_CATEGORY("String/Number Conversions", 10000)
OPCOST_OPERATION(i1 = atoi(s12345))
OPCOST_OPERATION(sscanf(s12345, sd, &i1))
OPCOST_OPERATION(sprintf(s, sd, i))
OPCOST_OPERATION(f1 = atof(s123_45))
OPCOST_OPERATION(sscanf(s123_45, sf, &f1))
OPCOST_OPERATION(sprintf(s, sf62, 123.45))

OPCOST_CATEGORY("Math Functions", 10000)
OPCOST_OPERATION(i1 = rand())
OPCOST_UNTIMED(f2 = 5.0; SET_UP(f2);)
OPCOST_OPERATION(f1 = log(f2))
OPCOST_OPERATION(f1 = exp(f2))
OPCOST_OPERATION(f1 = sin(f2))
OPCOST_OPERATION(f1 = sqrt(f2))
