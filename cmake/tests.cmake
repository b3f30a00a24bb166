# Test and benchmark programs.
#   quarn_unit_test(NAME SOURCES ... LIBS ...)   GoogleTest under qemu-arm (label unit)
#   quarn_host_test(NAME SOURCES ... LIBS ...)   native GoogleTest with sanitizers (label host)
#   quarn_fuzz_target(NAME SOURCES ... LIBS ... SECONDS n [CORPUS dir])
#                                                libFuzzer, run for n seconds (label fuzz)
#   quarn_bench(NAME SOURCES ... LIBS ...)       native, optimised; run by `make bench`
#   quarn_bench_script(NAME COMMAND ... DEPENDS ...)
#                                                a command run by `make bench` once DEPENDS are built
#   quarn_test_subdirectories()                  adds every child folder that has a CMakeLists.txt

include_guard(GLOBAL)

set(GTEST_SRC /usr/src/googletest)

# GoogleTest and GoogleMock compiled for the unit-test target.
add_library(gtest_unit STATIC
  ${GTEST_SRC}/googletest/src/gtest-all.cc
  ${GTEST_SRC}/googlemock/src/gmock-all.cc
  ${GTEST_SRC}/googletest/src/gtest_main.cc)
target_include_directories(gtest_unit SYSTEM PUBLIC
  ${GTEST_SRC}/googletest/include ${GTEST_SRC}/googlemock/include
  PRIVATE ${GTEST_SRC}/googletest ${GTEST_SRC}/googlemock)
target_compile_options(gtest_unit PRIVATE ${QUARN_UNIT_TARGET} -std=c++20 -O1 -w)

find_package(GTest REQUIRED)
find_package(Threads REQUIRED)

function(quarn_unit_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_compile_options(${T_NAME} PRIVATE ${QUARN_UNIT_TEST_FLAGS})
  target_link_options(${T_NAME} PRIVATE ${QUARN_UNIT_LINK_FLAGS})
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} gtest_unit)
  add_test(NAME unit.${T_NAME} COMMAND ${QUARN_QEMU_USER} $<TARGET_FILE:${T_NAME}>)
  set_tests_properties(unit.${T_NAME} PROPERTIES LABELS unit)
endfunction()

function(quarn_host_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_compile_options(${T_NAME} PRIVATE ${QUARN_HOST_FLAGS} ${QUARN_SANITIZE})
  target_link_options(${T_NAME} PRIVATE ${QUARN_SANITIZE})
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  add_test(NAME host.${T_NAME} COMMAND ${T_NAME})
  set_tests_properties(host.${T_NAME} PROPERTIES LABELS host)
endfunction()

function(quarn_fuzz_target)
  cmake_parse_arguments(T "" "NAME;SECONDS;CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_compile_options(${T_NAME} PRIVATE ${QUARN_HOST_FLAGS} ${QUARN_SANITIZE} -fsanitize=fuzzer)
  target_link_options(${T_NAME} PRIVATE ${QUARN_SANITIZE} -fsanitize=fuzzer)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}.corpus)
  set(seeds "")
  if(T_CORPUS)
    set(seeds ${T_CORPUS})
  endif()
  add_test(NAME fuzz.${T_NAME}
    COMMAND ${CMAKE_COMMAND} -E env ${PROJECT_SOURCE_DIR}/tools/run-fuzzer $<TARGET_FILE:${T_NAME}> ${T_SECONDS} ${work} ${seeds})
  set_tests_properties(fuzz.${T_NAME} PROPERTIES LABELS fuzz)
endfunction()

function(quarn_bench)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_compile_options(${T_NAME} PRIVATE ${QUARN_HOST_FLAGS} -O2 -DNDEBUG)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS})
  set_property(GLOBAL APPEND PROPERTY QUARN_BENCHES ${T_NAME})
endfunction()

function(quarn_bench_script)
  cmake_parse_arguments(T "" "NAME" "COMMAND;DEPENDS" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY QUARN_BENCH_SCRIPTS ${T_NAME})
  set_property(GLOBAL PROPERTY QUARN_BENCH_SCRIPT_${T_NAME}_COMMAND ${T_COMMAND})
  set_property(GLOBAL PROPERTY QUARN_BENCH_SCRIPT_${T_NAME}_DEPENDS ${T_DEPENDS})
endfunction()

macro(quarn_test_subdirectories)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endmacro()
