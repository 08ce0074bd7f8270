# Another processor's programs, tested on this host under emulation: its cross compiler
# builds the builds' programs (their probe and sanitized forms, and the tests' helpers of
# their word size) as a project of its own, in a binary directory of its own; the host
# builds its tools, the tests and opcost-compare, and runs the tests against those programs.
# Its programs are neither installed nor packaged.
include(ExternalProject)
set(emulated_toolchain ${CMAKE_SOURCE_DIR}/build/cross/${OPCOST_EMULATED}.cmake)
if(NOT EXISTS ${emulated_toolchain})
  message(FATAL_ERROR "opcost: no cross toolchain for ${OPCOST_EMULATED} (build/cross/)")
endif()
# What the host needs of the toolchain: whether it is there, and the emulator.
function(opcost_read_toolchain)
  include(${emulated_toolchain})
  foreach(tool IN ITEMS CMAKE_CXX_COMPILER OPCOST_CROSS_EMULATOR)
    if(NOT EXISTS ${${tool}})
      message(FATAL_ERROR "opcost: ${${tool}} is missing: ./setup unpacks the ${OPCOST_EMULATED} cross "
                          "compiler and emulator")
    endif()
  endforeach()
  set(OPCOST_CROSS_EMULATOR ${OPCOST_CROSS_EMULATOR} PARENT_SCOPE)
  set(OPCOST_CROSS_LIBRARIES ${OPCOST_CROSS_LIBRARIES} PARENT_SCOPE)
  set(OPCOST_CROSS_ELF_MACHINE ${OPCOST_CROSS_ELF_MACHINE} PARENT_SCOPE)
  set(OPCOST_PROGRAMS_OBJCOPY ${OPCOST_CROSS_BINUTILS}objcopy PARENT_SCOPE)
  set(OPCOST_PROGRAMS_STRIP ${OPCOST_CROSS_BINUTILS}strip PARENT_SCOPE)
endfunction()
opcost_read_toolchain()
set(OPCOST_EMULATED_DIR ${CMAKE_BINARY_DIR}/${OPCOST_EMULATED})
ExternalProject_Add(opcost-emulated-programs
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${OPCOST_EMULATED_DIR}
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${emulated_toolchain} -DOPCOST_HOST_LOOP_RECORDER=$<TARGET_FILE:opcost-loops>
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  DEPENDS opcost-loops)

# The private namespace that every test runs in, the emulator registered there for the
# processor's programs. A static program, as the emulator is.
add_executable(run-emulated tests/emulation/run_emulated.cpp)
target_compile_definitions(run-emulated PRIVATE OPCOST_ELF_MACHINE=${OPCOST_CROSS_ELF_MACHINE}
  OPCOST_EMULATOR="${OPCOST_CROSS_EMULATOR}" OPCOST_EMULATOR_PREFIX="${OPCOST_CROSS_LIBRARIES}")
target_link_options(run-emulated PRIVATE -static)
set(OPCOST_TEST_EMULATOR $<TARGET_FILE:run-emulated>)

# A program of the other project, by the path it has there, brought up to date with it.
function(opcost_emulated_program target path)
  add_executable(${target} IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${OPCOST_EMULATED_DIR}/${path})
  add_dependencies(${target} opcost-emulated-programs)
endfunction()
