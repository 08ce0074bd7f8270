# How a row of builds.cmake becomes executables. A build's target is a row of the table of
# processors (processors.cmake), which gives its word-size flags, the optimiser's flags
# that are that processor's own and the set-up marker's instruction.

include(CheckCXXSourceCompiles)
# Whether this compiler builds programs for a processor: on a machine its row's built_on
# names, with its word flags. Where it cannot, its builds are left out, said in one line
# once, rather than built for another processor under their names.
function(opcost_can_build target variable)
  set(can OFF)
  # A tree of another processor's programs, built elsewhere, has that processor's alone.
  if(OPCOST_EMULATED)
    if(target STREQUAL OPCOST_EMULATED)
      set(can ON)
    endif()
  # Another family's builds are no loss of this machine's, and go unsaid (AArch64's on x86).
  elseif(CMAKE_SYSTEM_PROCESSOR IN_LIST processor_${target}_built_on)
    list(JOIN processor_${target}_word_flags " " CMAKE_REQUIRED_FLAGS)
    check_cxx_source_compiles("#include <cstdio>\nint main() { std::puts(\"\"); }" OPCOST_CAN_BUILD_${target})
    set(can ${OPCOST_CAN_BUILD_${target}})
    if(NOT can AND NOT target IN_LIST opcost_left_out)
      message(STATUS "opcost: the ${target} builds are left out: this compiler cannot build ${target} programs "
                     "(${processor_${target}_needs} is missing)")
      set(opcost_left_out ${opcost_left_out} ${target} PARENT_SCOPE)
    endif()
  endif()
  set(${variable} ${can} PARENT_SCOPE)
endfunction()

# Library calls must be real calls in every iteration, never expanded inline or folded; and
# calls of the library's own entry points, never of the checking variants that
# _FORTIFY_SOURCE puts in their place (which a packager's flags may ask for).
set(opcost_common_flags -fno-builtin -U_FORTIFY_SOURCE)
# Each setting of the optimiser is a level and the flags that keep the timed loops the
# harness's at that level: with the common flags, the harness's own, which a user's build
# of its own compiler and flags is told it lacks.
set(optimiser_off -O0)
set(harness_flags_off)
# -fno-ivopts keeps the loop index a plain count, which leaves exactly the loop work the
# optimised build is meant to time.
# That shape is g++'s: clang builds it, but moves other work in and out of the loops.
# __NO_INLINE__ stops glibc's headers from turning atoi and atof into inline calls of
# strtol and strtod when optimising: both builds must call the same library functions.
# -falign-loops=64 starts every timed loop on a
# 64-byte boundary, so that none straddles one and runs slower than its neighbours.
set(optimiser_on -O2)
# The processor's own flags of the optimised build follow these (its row's optimiser column).
set(harness_flags_on $<$<CXX_COMPILER_ID:GNU>:-fno-ivopts> -falign-loops=64 -D__NO_INLINE__)

# What each library adds to the program's own sources; its clock is a row of its own.
set(library_hosted)
set(library_lib16 src/lib16.cpp)

# A clock is the library's code, not the program's: compiled once for each processor, with
# one set of flags, and the same object linked into every program of it that reads it.
function(opcost_clock clock ticks_per_second step_ns module)
  set(ticks_of_${clock} ${ticks_per_second} PARENT_SCOPE)
  set(step_of_${clock} ${step_ns} PARENT_SCOPE)
  set(module_of_${clock} ${module} PARENT_SCOPE)
  set(OPCOST_CLOCKS ${OPCOST_CLOCKS} ${clock} PARENT_SCOPE)
endfunction()

function(opcost_clock_object clock target)
  set(object opcost-clock-${clock}-${target})
  if(NOT TARGET ${object})
    add_library(${object} OBJECT ${module_of_${clock}})
    target_include_directories(${object} PRIVATE src)
    target_compile_options(${object} PRIVATE ${processor_${target}_word_flags} -O2)
  endif()
endfunction()

# A program, named by its id, whose base count is not every program's opcost_nbase: kept
# until the builds are made.
function(opcost_nbase id nbase)
  set(nbase_of_${id} ${nbase} PARENT_SCOPE)
endfunction()

# A variant of every build's program: what it changes, kept until the builds are made.
function(opcost_variant variant suffix unit clock fields trials_in)
  set(opcost_variants ${opcost_variants} ${variant} PARENT_SCOPE)
  set(suffix_of_${variant} "${suffix}" PARENT_SCOPE)
  set(unit_of_${variant} ${unit} PARENT_SCOPE)
  set(clock_of_${variant} ${clock} PARENT_SCOPE)
  set(fields_of_${variant} ${fields} PARENT_SCOPE)
  set(trials_in_of_${variant} ${trials_in} PARENT_SCOPE)
endfunction()

set(opcost_program_sources src/opcost.cpp src/scratch.cpp src/fail.cpp src/kept_fields.cpp)
set(opcost_sanitizer_flags -fsanitize=address,undefined,float-cast-overflow
    -fno-sanitize-recover=all -fno-omit-frame-pointer)

# What an executable is, in an ELF section of its own that opcost-compare reads back, since
# the program takes no arguments to be asked with: its program, build, id and variant, the
# version and commit, the compiler, the flags it was compiled and linked with, its clock's
# rate and step, when it prints a trial's field, the nbase its plain int holds, the flat
# builds' nbase, in which a category's n is written, the width of its plain int, and the
# sources it is built from.
set(opcost_compiler "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION} (${CMAKE_CXX_COMPILER})")
if(CMAKE_BUILD_TYPE)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" opcost_config)
  set(opcost_config_flags "${CMAKE_CXX_FLAGS_${opcost_config}}")
endif()
# The flags a target's sources are compiled with, as the compiler is given them; and, in
# <variable>_program, those of them that the program text needs of any compiler: its
# language standard and its build's definitions.
function(opcost_compile_flags target variable)
  set(definitions "$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>")
  set(standard "-std=c++$<TARGET_PROPERTY:${target},CXX_STANDARD>")
  set(defined "$<$<BOOL:${definitions}>: -D$<JOIN:${definitions}, -D>>")
  string(STRIP "${CMAKE_CXX_FLAGS} ${opcost_config_flags} ${standard}" flags)
  string(APPEND flags " $<JOIN:$<TARGET_PROPERTY:${target},COMPILE_OPTIONS>, >${defined}")
  set(${variable} "${flags}" PARENT_SCOPE)
  set(${variable}_program "${standard}${defined}" PARENT_SCOPE)
endfunction()

# The sources of the program (paths in the source tree, as installed under share/opcost)
# and, where it links one, its clock's object, are recorded too: a user's statements, and
# a user's own compiler and flags, build from them at run time, the same way.
function(opcost_build_info executable sources clock_sources)
  opcost_compile_flags(${executable} flags)
  string(JOIN " " harness_flags ${harness_flags})
  string(STRIP "${CMAKE_EXE_LINKER_FLAGS} $<JOIN:$<TARGET_PROPERTY:${executable},LINK_OPTIONS>, >" link_flags)
  string(JOIN " " sources ${sources})
  set(clock_fields "")
  if(clock_sources)
    opcost_compile_flags(opcost-clock-${clock}-${target} clock_flags)
    set(clock_fields "\"clock_sources=${clock_sources}\\n\" \"clock_flags=\" R\"x(${clock_flags})x\" \"\\n\"")
  endif()
  set(source ${OPCOST_GENERATED_DIR}/${executable}-build-info.cpp)
  file(GENERATE OUTPUT ${source} CONTENT
"// Generated by build/opcost_build.cmake.
#include \"opcost_version.h\"
[[gnu::used, gnu::section(\".opcost.build\")]] static const char build_info[] =
    \"program=${program}\\n\" \"build=${build}\\n\" \"name=${id}\\n\" \"variant=${variant}\\n\" \"target=${target}\\n\"
    \"version=\" OPCOST_VERSION \"\\n\" \"commit=\" OPCOST_COMMIT \"\\n\"
    \"compiler=\" R\"x(${opcost_compiler})x\" \"\\n\"
    \"flags=\" R\"x(${flags})x\" \"\\n\"
    \"program_flags=\" R\"x(${flags_program})x\" \"\\n\" \"harness_flags=\" R\"x(${harness_flags})x\" \"\\n\"
    \"link_flags=\" R\"x(${link_flags})x\" \"\\n\"
    \"ticks_per_second=${ticks_of_${clock}}\\n\" \"clock_step_ns=${step_of_${clock}}\\n\"
    \"trial_fields=${fields_of_${variant}}\\n\" \"nbase=${held_nbase}\\n\"
    \"flat_nbase=${opcost_nbase}\\n\" \"int_bits=${bits}\\n\"
    \"sources=${sources}\\n\" ${clock_fields};
" TARGET ${executable})
  target_sources(${executable} PRIVATE ${source})
  opcost_uses_version(${executable})
endfunction()

# Where its timed loops are, written into the linked executable from its labels before
# anything strips them, so that the installed and packaged programs can show their code.
# The recorder is a host program, the objcopy the program's own toolchain's.
function(opcost_record_loops executable)
  set(recorder $<TARGET_FILE:opcost-loops>)
  if(OPCOST_HOST_LOOP_RECORDER)
    set(recorder ${OPCOST_HOST_LOOP_RECORDER})
  endif()
  add_custom_command(TARGET ${executable} POST_BUILD
                     COMMAND ${recorder} $<TARGET_FILE:${executable}> ${CMAKE_OBJCOPY} VERBATIM)
  # Linked again, and so recorded again, whenever the recorder changes.
  set_property(TARGET ${executable} APPEND PROPERTY LINK_DEPENDS ${recorder})
endfunction()

# One executable of the program whose row the caller holds (id, variant, build, program,
# target, bits, optimiser, library, clock, unit, nbase). Kinds: shipped; probe (scripted clock and
# observation hook, for the tests); and the sanitized form of each.
function(opcost_executable executable kind sanitized)
  set(directory ${build})
  if(kind OR sanitized)
    string(APPEND directory /${kind}${sanitized})
  endif()
  if(OPCOST_EMULATED)
    opcost_emulated_program(${executable} ${directory}/${program})
    return()
  endif()
  set(sources ${opcost_program_sources} ${library_${library}})
  set(definitions OPCOST_INT_BITS=${bits} OPCOST_OPTIMISED=$<STREQUAL:${optimiser},on>
      OPCOST_TICKS_PER_SECOND=${ticks_of_${clock}} OPCOST_COST_IN_NANOS=$<STREQUAL:${unit},nanos>
      OPCOST_NBASE=${nbase} OPCOST_FLAT_NBASE=${opcost_nbase}
      OPCOST_FIELDS_AFTER_TRIALS=$<STREQUAL:${fields_of_${variant}},after>
      OPCOST_TRIALS_IN_TICKS=$<STREQUAL:${trials_in_of_${variant}},ticks>)
  opcost_set_up_definitions(${target} set_up)
  list(APPEND definitions ${set_up})
  set(clock_sources "")
  if(kind STREQUAL "probe")
    list(APPEND sources tests/probe/scripted_clock.cpp tests/probe/observe.cpp)
    list(APPEND definitions OPCOST_OBSERVE)
  else()
    set(clock_sources ${module_of_${clock}})
  endif()
  # The harness's own flags: the common ones, the optimiser's and, optimised, the
  # processor's own (g++'s).
  set(harness_flags ${opcost_common_flags} ${harness_flags_${optimiser}})
  if(optimiser STREQUAL "on")
    list(APPEND harness_flags $<$<CXX_COMPILER_ID:GNU>:${processor_${target}_optimiser}>)
  endif()
  set(flags ${processor_${target}_word_flags} ${optimiser_${optimiser}} ${harness_flags})
  if(sanitized)
    list(APPEND sources tests/probe/kept_records.cpp)
    list(APPEND flags ${opcost_sanitizer_flags})
  endif()
  add_executable(${executable} ${sources})
  if(clock_sources)
    opcost_clock_object(${clock} ${target})
    target_sources(${executable} PRIVATE $<TARGET_OBJECTS:opcost-clock-${clock}-${target}>)
  endif()
  target_include_directories(${executable} PRIVATE src)
  target_compile_definitions(${executable} PRIVATE ${definitions})
  target_compile_options(${executable} PRIVATE ${flags})
  target_link_options(${executable} PRIVATE ${flags})
  opcost_build_info(${executable} "${sources}" "${clock_sources}")
  # A sanitizer's code may copy a loop: its programs, which only the tests run, say nothing.
  if(NOT sanitized)
    opcost_record_loops(${executable})
  endif()
  set_target_properties(${executable} PROPERTIES OUTPUT_NAME ${program}
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${directory})
endfunction()

# A build's programs, one of each variant, where this compiler can build for its target.
# The build's name is its row's, with its target's after it unless that is the plain target
# (flat, flat-x86-64). Every program is a target opcost-<id>, where the id is the build's
# name with the variant's suffix (flat, flat-ns, flat-x86-64-ns, ...). The ids are listed in
# OPCOST_PROGRAMS, those of a variant in OPCOST_PROGRAMS_<variant> and those of a variant
# and target in OPCOST_PROGRAMS_<variant>_<target>; the processors they are built for in
# OPCOST_TARGETS.
function(opcost_build build_row build_program target bits optimiser library build_clock)
  opcost_can_build(${target} can)
  set(opcost_left_out ${opcost_left_out} PARENT_SCOPE)
  if(NOT can)
    return()
  endif()
  set(build ${build_row})
  if(NOT target STREQUAL opcost_plain_target)
    set(build ${build_row}-${target})
  endif()
  foreach(variant IN LISTS opcost_variants)
    set(id ${build}${suffix_of_${variant}})
    set(program ${build_program}${suffix_of_${variant}})
    set(unit ${unit_of_${variant}})
    set(clock ${clock_of_${variant}})
    if(clock STREQUAL "build")
      set(clock ${build_clock})
    endif()
    # Named by its row, whatever its target (16bit-ns, for 16bit-aarch64-ns too).
    set(row_id ${build_row}${suffix_of_${variant}})
    set(nbase ${opcost_nbase})
    if(DEFINED nbase_of_${row_id})
      set(nbase ${nbase_of_${row_id}})
    endif()
    # What the program's plain int keeps of it: a 16-bit one, the low 16 bits, signed.
    set(held_nbase ${nbase})
    if(bits EQUAL 16)
      math(EXPR held_nbase "(${nbase} + 32768) % 65536 - 32768")
    endif()
    opcost_executable(opcost-${id} "" "")
    if(OPCOST_EMULATED)
      set(driver_object ${OPCOST_EMULATED_DIR}/CMakeFiles/opcost-${id}.dir/src/opcost.cpp.o)
    else()
      # Keep the compiler's assembly of the shipped driver: the tests read its timed loops.
      target_compile_options(opcost-${id} PRIVATE -save-temps=obj)
      set(driver_object "$<FILTER:$<TARGET_OBJECTS:opcost-${id}>,INCLUDE,opcost\\.cpp\\.o$>")
    endif()
    if(OPCOST_TESTS)
      opcost_executable(opcost-${id}-probe probe "")
      opcost_executable(opcost-${id}-asan shipped -asan)
      opcost_executable(opcost-${id}-probe-asan probe -asan)
      string(APPEND OPCOST_PROGRAM_TABLE
        "{\"${id}\", \"${build}\", \"${program}\", ${bits}, $<STREQUAL:${optimiser},on>, "
        "${ticks_of_${clock}}, ${step_of_${clock}}, $<STREQUAL:${unit},nanos>, ${held_nbase}, "
        "$<STREQUAL:${fields_of_${variant}},after>, $<STREQUAL:${trials_in_of_${variant}},ticks>, "
        "\"$<TARGET_FILE:opcost-${id}>\", \"$<TARGET_FILE:opcost-${id}-probe>\", "
        "\"$<TARGET_FILE:opcost-${id}-asan>\", \"$<TARGET_FILE:opcost-${id}-probe-asan>\", "
        "\"${driver_object}\", "
        "\"${target}\", \"$<TARGET_FILE:refuse-malloc-${target}>\"},\n")
    endif()
    # The form a user's build of its own compiler and flags takes (opcost-compare --with):
    # an ns program of 32-bit plain int with the optimiser as the user's flags set it, the
    # first for this machine's processor, else the first.
    if(variant STREQUAL "ns" AND bits EQUAL 32 AND NOT OPCOST_USER_FORM_NATIVE_${optimiser})
      if(processor_${target}_uname STREQUAL CMAKE_SYSTEM_PROCESSOR)
        set(OPCOST_USER_FORM_NATIVE_${optimiser} TRUE PARENT_SCOPE)
        set(OPCOST_USER_FORM_${optimiser} ${id} PARENT_SCOPE)
      elseif(NOT DEFINED OPCOST_USER_FORM_${optimiser})
        set(OPCOST_USER_FORM_${optimiser} ${id} PARENT_SCOPE)
      endif()
    endif()
    list(APPEND OPCOST_PROGRAMS ${id})
    list(APPEND OPCOST_PROGRAMS_${variant} ${id})
    set(OPCOST_PROGRAMS_${variant} "${OPCOST_PROGRAMS_${variant}}" PARENT_SCOPE)
    list(APPEND OPCOST_PROGRAMS_${variant}_${target} ${id})
    set(OPCOST_PROGRAMS_${variant}_${target} "${OPCOST_PROGRAMS_${variant}_${target}}" PARENT_SCOPE)
  endforeach()
  set(OPCOST_PROGRAM_TABLE "${OPCOST_PROGRAM_TABLE}" PARENT_SCOPE)
  set(OPCOST_PROGRAMS "${OPCOST_PROGRAMS}" PARENT_SCOPE)
  list(APPEND OPCOST_BUILDS ${build})
  set(OPCOST_BUILDS "${OPCOST_BUILDS}" PARENT_SCOPE)
  if(NOT target IN_LIST OPCOST_TARGETS)
    set(OPCOST_TARGETS ${OPCOST_TARGETS} ${target} PARENT_SCOPE)
  endif()
  # Installed side by side in the binary directory, where the builds' programs share names:
  # the first build of a program keeps the name, a later one or one of another target than
  # the plain one adds its build's, before the variant's suffix (opcost-optimised-ns,
  # opcost-flat-x86-64).
  set(installed_program ${build_program})
  if(build_program IN_LIST OPCOST_INSTALLED_AS OR NOT target STREQUAL opcost_plain_target)
    set(installed_program ${build_program}-${build})
  endif()
  foreach(variant IN LISTS opcost_variants)
    set(id ${build}${suffix_of_${variant}})
    set(installed ${installed_program}${suffix_of_${variant}})
    set(OPCOST_INSTALLED_NAME_${id} ${installed} PARENT_SCOPE)
    if(OPCOST_EMULATED)
      continue()
    endif()
    install(PROGRAMS $<TARGET_FILE:opcost-${id}> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME ${installed})
    set_property(GLOBAL APPEND PROPERTY opcost_installed_targets opcost-${id})
    # A renamed file is no target to install: --strip (and the package) strip it here.
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${installed}\")
    endif()")
  endforeach()
  set(OPCOST_INSTALLED_AS ${OPCOST_INSTALLED_AS} ${build_program} PARENT_SCOPE)
endfunction()
