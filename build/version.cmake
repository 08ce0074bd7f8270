# The version that every program carries: the project's, with the commit its tree was built
# from. The commit is read at build time, so that a new commit needs no new configure; the
# header is rewritten, and its users rebuilt, only when the text changes.
set(OPCOST_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(OPCOST_VERSION_HEADER ${OPCOST_GENERATED_DIR}/opcost_version.h)
add_custom_target(opcost-version
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DVERSION=${PROJECT_VERSION}
          -DOUTPUT=${OPCOST_VERSION_HEADER} -P ${CMAKE_SOURCE_DIR}/build/write_version.cmake
  BYPRODUCTS ${OPCOST_VERSION_HEADER}
  COMMENT "Reading the commit of the tree")

# Makes a target's sources see opcost_version.h, up to date.
function(opcost_uses_version target)
  target_include_directories(${target} PRIVATE ${OPCOST_GENERATED_DIR})
  add_dependencies(${target} opcost-version)
endfunction()
