# The version and the commit are stamped into tarvik::version at build time. The commit is read
# on every build (not only at configure), so a new commit never leaves a stale stamp behind.
set(TARVIK_VERSION "${PROJECT_VERSION}")
add_custom_target(tarvik_version_stamp
  COMMAND ${CMAKE_COMMAND} -DSRC=${CMAKE_SOURCE_DIR} -DOUT=${CMAKE_BINARY_DIR}/generated/build_info.h
          -DVERSION=${TARVIK_VERSION} -P ${CMAKE_SOURCE_DIR}/cmake/StampVersion.cmake
  BYPRODUCTS ${CMAKE_BINARY_DIR}/generated/build_info.h
  VERBATIM)
add_library(tarvik_build_info INTERFACE)
add_dependencies(tarvik_build_info tarvik_version_stamp)
target_include_directories(tarvik_build_info INTERFACE ${CMAKE_BINARY_DIR}/generated)
