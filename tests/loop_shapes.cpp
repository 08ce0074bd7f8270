// The forms in which optimisers other than the harness's own flags lay out a timed loop and
// its trial, in x86-64 code, labelled as the harness labels them, for the loop reader to
// place: a program that is read, never run. Each label named shape_* marks where the
// reader must place something (loop_section_test.cpp).

// A row's record of its text under its loop's number, as RECORD_ROW makes it.
#define OPCOST_SHAPE_ROW(number, text)                                                       \
  "        .type row_" #number ", @object\n"                                                \
  "row_" #number ":\n        .long " #number "\n        .asciz \"" text "\"\n" \
  "        .size row_" #number ", .-row_" #number "\n"

// The first number in a timed_loop label is the row_ number, which counts from 0 where the remarks
// count from 1: timed_loop_2_7 and timed_loop_2_8 share the 2 of row_2, so that row has two
// copies. Instruction order is part of each form, since a block reaches the next by falling
// through. In row 2, %eax enters at 0 and returns to the head by jne; at 5 it falls through to
// shape_2_edge, and at 9 jge leaves for shape_2_trial. The nopl operands name a variable's home
// without accessing it. The closing .section directive must stay last, because the row records are
// appended there.
asm(R"(
        .text
        .globl _Z13elapsed_ticksv
        .type _Z13elapsed_ticksv, @function
_Z13elapsed_ticksv:
        xorl %eax, %eax
        ret
        .size _Z13elapsed_ticksv, .-_Z13elapsed_ticksv

        .type slow, @function
slow:
        ret
        .size slow, .-slow

        .globl _start
        .type _start, @function
_start:
# Row 1, the harness's own form: the trial's set-up, the loop, the closing clock reading
# and the jump back. Its variables' first homes: v on the stack, the table by an address
# relative to the instruction.
set_up_v_1:
        nopl 8(%rsp)
set_up_table_2:
        nopl table(%rip)
        call _Z13elapsed_ticksv
        movl $5, %ecx
shape_1_trial:
        xorl %eax, %eax
timed_loop_0_3:
        addl $1, %eax
        cmpl $9, %eax
shape_1_edge:
        jle timed_loop_0_3
shape_1_after:
        call _Z13elapsed_ticksv
        subl $1, %ecx
        jne shape_1_trial
shape_1_end:

# Row 2, a loop whose body branches: it leaves by a jump back to the closing clock
# reading, laid out ahead of it, and a trial starts after the test that ends the trials.
# v has moved to another slot; the table is named from another instruction.
set_up_v_4:
        nopl 16(%rsp)
set_up_table_5:
        nopl table(%rip)
        movl $5, %ecx
        jmp shape_2_entry
shape_2_trial:
        call _Z13elapsed_ticksv
        subl $1, %ecx
        je shape_2_end
shape_2_entry:
        xorl %eax, %eax
        jmp timed_loop_1_6
shape_2_head:
        addl $1, %eax
        cmpl $9, %eax
        jge shape_2_trial
timed_loop_1_6:
        cmpl $5, %eax
        jne shape_2_head
        addl $1, %edx
shape_2_edge:
        jmp shape_2_head
shape_2_end:
        movl $5, %ecx
        jmp shape_5_entry
back_from_5:

# Row 3, a loop the optimiser copied, one copy or the other run as a value decides.
        xorl %eax, %eax
timed_loop_2_7:
        addl $1, %eax
        cmpl $9, %eax
        jle timed_loop_2_7
        xorl %eax, %eax
timed_loop_2_8:
        addl $1, %eax
        cmpl $9, %eax
        jle timed_loop_2_8

# Row 4, the function's last loop, with a slow path laid out ahead of its head; a block
# after the function's return jumps back into it.
        movl $5, %ecx
        jmp shape_4_entry
shape_4_trial:
        call _Z13elapsed_ticksv
        subl $1, %ecx
        je shape_4_end
shape_4_entry:
        xorl %eax, %eax
        jmp timed_loop_3_9
shape_4_slow:
        call slow
shape_4_head:
        addl $1, %eax
        cmpl $9, %eax
        jge shape_4_trial
timed_loop_3_9:
        testl %eax, %eax
        js shape_4_slow
shape_4_edge:
        jmp shape_4_head
shape_4_end:
        ret
        jmp shape_4_entry

# Row 5, a trial laid out after the function's return: it jumps back into its loop, and
# leaves for the function over the loops of rows 3 and 4.
shape_5_skip:
        addl $1, %eax
timed_loop_4_10:
        cmpl $5, %eax
        je shape_5_skip
        addl $1, %edx
        addl $1, %eax
        cmpl $9, %eax
shape_5_edge:
        jle timed_loop_4_10
shape_5_after:
        call _Z13elapsed_ticksv
        subl $1, %ecx
        je back_from_5
shape_5_entry:
        xorl %eax, %eax
        jmp timed_loop_4_10
shape_5_end:
        .size _start, .-_start

        .data
table:
        .zero 64

        .section .opcost.rows, "a"
)"
    OPCOST_SHAPE_ROW(0, "the harness's form")
    OPCOST_SHAPE_ROW(1, "a branching body")
    OPCOST_SHAPE_ROW(2, "a copied loop")
    OPCOST_SHAPE_ROW(3, "the last loop")
    OPCOST_SHAPE_ROW(4, "a trial after the return"));
