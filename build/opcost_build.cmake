# How a row of builds.cmake becomes executables. Every build is a 32-bit program where the
# compiler can make one, with SSE arithmetic so that single precision stays single.

include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS "-m32 -msse2 -mfpmath=sse")
check_cxx_source_compiles("#include <cstdio>\nint main() { std::puts(\"\"); }" OPCOST_CAN_BUILD_32BIT)
unset(CMAKE_REQUIRED_FLAGS)
if(OPCOST_CAN_BUILD_32BIT)
  set(opcost_word_flags -m32 -msse2 -mfpmath=sse)
else()
  message(STATUS "opcost: this compiler cannot build 32-bit programs (g++-multilib is missing); building the three builds natively")
  set(opcost_word_flags)
endif()

# Library calls must be real calls in every iteration, never expanded inline or folded.
set(opcost_common_flags -fno-builtin)
set(optimiser_off -O0)
# -fno-ivopts keeps the loop index a plain count; with the index held in a register
# (HOLD_INDEX) this leaves exactly the loop work the optimised build is meant to time.
# That shape is g++'s: clang builds it, but moves other work in and out of the loops.
# __NO_INLINE__ stops glibc's headers from turning atoi and atof into inline calls of
# strtol and strtod when optimising: both builds must call the same library functions.
set(optimiser_on -O2 $<$<CXX_COMPILER_ID:GNU>:-fno-ivopts> -D__NO_INLINE__)

set(library_hosted src/clock.cpp)
set(library_lib16 src/lib16.cpp src/lib16_clock.cpp)
set(clock_of_hosted src/clock.cpp)
set(clock_of_lib16 src/lib16_clock.cpp)

set(opcost_program_sources src/opcost.cpp src/scratch.cpp src/fail.cpp)
set(opcost_sanitizer_flags -fsanitize=address,undefined,float-cast-overflow
    -fno-sanitize-recover=all -fno-omit-frame-pointer)

# One executable of a build. Kinds: shipped; probe (scripted clock and observation
# hook, for the tests); and the sanitized form of each.
function(opcost_executable target build program bits optimiser library kind sanitized)
  set(sources ${opcost_program_sources} ${library_${library}})
  set(definitions OPCOST_INT_BITS=${bits})
  if(optimiser STREQUAL "on")
    list(APPEND definitions OPCOST_OPTIMISED=1)
  else()
    list(APPEND definitions OPCOST_OPTIMISED=0)
  endif()
  if(kind STREQUAL "probe")
    list(REMOVE_ITEM sources ${clock_of_${library}})
    list(APPEND sources tests/probe/scripted_clock.cpp tests/probe/observe.cpp)
    list(APPEND definitions OPCOST_OBSERVE)
  endif()
  set(flags ${opcost_word_flags} ${opcost_common_flags} ${optimiser_${optimiser}})
  if(sanitized)
    list(APPEND sources tests/probe/kept_records.cpp)
    list(APPEND flags ${opcost_sanitizer_flags})
  endif()
  add_executable(${target} ${sources})
  target_include_directories(${target} PRIVATE src)
  target_compile_definitions(${target} PRIVATE ${definitions})
  target_compile_options(${target} PRIVATE ${flags})
  target_link_options(${target} PRIVATE ${flags})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${program}
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${build}/${kind}${sanitized})
endfunction()

function(opcost_build build program bits optimiser library)
  opcost_executable(opcost-${build} ${build} ${program} ${bits} ${optimiser} ${library} "" "")
  set_target_properties(opcost-${build} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${build})
  # Keep the compiler's assembly of the shipped driver: the tests read its timed loops.
  target_compile_options(opcost-${build} PRIVATE -save-temps=obj)
  if(OPCOST_TESTS)
    opcost_executable(opcost-${build}-probe ${build} ${program} ${bits} ${optimiser} ${library} probe "")
    opcost_executable(opcost-${build}-asan ${build} ${program} ${bits} ${optimiser} ${library} shipped -asan)
    opcost_executable(opcost-${build}-probe-asan ${build} ${program} ${bits} ${optimiser} ${library} probe -asan)
    string(APPEND OPCOST_PROGRAM_TABLE
      "{\"${build}\", \"${program}\", ${bits}, $<STREQUAL:${optimiser},on>, "
      "\"$<TARGET_FILE:opcost-${build}>\", \"$<TARGET_FILE:opcost-${build}-probe>\", "
      "\"$<TARGET_FILE:opcost-${build}-asan>\", \"$<TARGET_FILE:opcost-${build}-probe-asan>\", "
      "\"$<FILTER:$<TARGET_OBJECTS:opcost-${build}>,INCLUDE,opcost\\.cpp\\.o$>\"},\n")
    set(OPCOST_PROGRAM_TABLE "${OPCOST_PROGRAM_TABLE}" PARENT_SCOPE)
  endif()
  list(APPEND OPCOST_BUILDS ${build})
  set(OPCOST_BUILDS "${OPCOST_BUILDS}" PARENT_SCOPE)
endfunction()
