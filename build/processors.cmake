# The processors that programs are built for and read on, a row each: every fact that
# differs between them is here, or in the row's file of code, and nowhere else. The rows
# are read here for the builds (a build names its processor in builds.cmake's target
# column) and written into processors.h for the machine-code reader and opcost-compare.
#
#   uname         the machine's name as uname -m gives it, where this processor is the host
#   built_on      the machines (uname -m) whose compiler builds its programs
#   needs         Debian's package that lets that compiler build them, where one is needed
#   elf           the ELF header's e_machine of its programs, as <elf.h> names it
#   word_flags    what makes the compiler build for it
#   optimiser     the optimised build's flags that are this processor's alone (g++'s)
#   set_up        the set-up marker, one instruction naming the variable's home as %0 and
#                 doing nothing with it: one for a variable of any size, or BYTES=TEXT for
#                 each size
#   code          its code, loops/processors/<code>.cpp: Capstone's operands and their
#                 corrections, the procedure linkage table's stub, the cycle chain (compiled
#                 where this processor is the host) and llvm-mca's model of the host. A row
#                 whose file is not there yet is data only: its programs are not read.
#   capstone      Capstone's architecture, mode and syntax for its code
#   mca_triple    llvm-mca's triple
#   mca_fallback  llvm-mca's model where it knows none nearer to this processor
#   cpuinfo       /proc/cpuinfo's fields that tell which model of the processor it is
#   name_field    /proc/cpuinfo's field that names the processor
#   vm_flag       the word of /proc/cpuinfo's flags that a virtual machine shows; none: it
#                 has no such flag
#   family        the words that name the processor family
#   one_cycle     the cores on which a register addition that waits for the one before
#                 takes one cycle: the cycle chain's assumption

opcost_processor(i686
  uname         i686
  built_on      x86_64 i686
  needs         g++-multilib
  elf           EM_386
  word_flags    -m32 -msse2 -mfpmath=sse
  optimiser     -maccumulate-outgoing-args
  set_up        "nopl %0"
  code          x86
  capstone      CS_ARCH_X86 CS_MODE_32 CS_OPT_SYNTAX_ATT
  mca_triple    i386-linux-gnu
  mca_fallback  x86-64
  cpuinfo       vendor_id "cpu family" model
  name_field    "model name"
  vm_flag       hypervisor
  family        x86
  one_cycle     "the x86 processors of the last fifteen years")

opcost_processor(x86-64
  uname         x86_64
  built_on      x86_64
  needs         g++
  elf           EM_X86_64
  word_flags
  optimiser     -maccumulate-outgoing-args
  set_up        "nopl %0"
  code          x86
  capstone      CS_ARCH_X86 CS_MODE_64 CS_OPT_SYNTAX_ATT
  mca_triple    x86_64-linux-gnu
  mca_fallback  x86-64
  cpuinfo       vendor_id "cpu family" model
  name_field    "model name"
  vm_flag       hypervisor
  family        x86
  one_cycle     "the x86 processors of the last fifteen years")

# A byte load does not reach the sanitized programs' frames; a load of the variable's own
# size into the zero register does. llvm-mca 14 gives neoverse-n1/n2/v1 and
# cortex-a72/a76/a78/x1 exactly cortex-a57's figures, and its generic model is in order.
opcost_processor(aarch64
  uname         aarch64
  built_on      aarch64
  needs         g++
  elf           EM_AARCH64
  word_flags
  optimiser
  set_up        "2=ldrh wzr, %0" "4=ldr wzr, %0" "8=ldr xzr, %0"
  code          aarch64
  capstone      CS_ARCH_ARM64 CS_MODE_ARM CS_OPT_SYNTAX_DEFAULT
  mca_triple    aarch64-linux-gnu
  mca_fallback  cortex-a57
  cpuinfo       "CPU implementer" "CPU part"
  name_field    ""
  vm_flag       ""
  family        AArch64
  one_cycle     "the Cortex-A and Neoverse cores of the last ten years")
