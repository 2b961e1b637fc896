# tarvik_package(NAME <target> [DEPS <targets...>] [SOURCES <files...>])
# One package folder is one library (static, or shared with TARVIK_SHARED_LIBS). Sources default to every *.cpp of the folder
# (not of its sub-folders, which are packages of their own). Headers are included by their
# path from the repository root: #include "pkg/global/convert.h".
function(tarvik_package)
  cmake_parse_arguments(PKG "" "NAME" "DEPS;SOURCES" ${ARGN})
  if(NOT PKG_SOURCES)
    file(GLOB PKG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(PKG_SOURCES)
    add_library(${PKG_NAME} ${TARVIK_PACKAGE_KIND} ${PKG_SOURCES})
    target_include_directories(${PKG_NAME} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${PKG_NAME} PUBLIC ${PKG_DEPS})
  else()
    add_library(${PKG_NAME} INTERFACE)
    target_include_directories(${PKG_NAME} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${PKG_NAME} INTERFACE ${PKG_DEPS})
  endif()
endfunction()

# tarvik_test(NAME <executable> SOURCES <files...> DEPS <targets...> [PG] [RESOURCE_LOCK <name>])
# A GoogleTest executable registered with ctest; PG marks suites that need the test PostgreSQL
# (label "pg"), which the test script starts and names in TARVIK_TEST_PG. Tests of executables
# that share a RESOURCE_LOCK name never run at the same time (ctest -j).
function(tarvik_test)
  cmake_parse_arguments(T "PG" "NAME;RESOURCE_LOCK" "SOURCES;DEPS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_DEPS} GTest::gmock GTest::gtest_main)
  set(labels unit)
  if(T_PG)
    target_link_libraries(${T_NAME} PRIVATE tarvik_testsupport)
    set(labels pg)
  endif()
  set(properties LABELS "${labels}")
  if(T_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ${properties}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# tarvik_bench(NAME <executable> SOURCES <files...> DEPS <targets...>)
function(tarvik_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
