# Test programs are Windows executables: CTest runs them through Wine (see wine-run.in).
# Every build folder has its own Wine prefix, so parallel builds never share a wineserver.
set(MORROW_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "Wine prefix of this build's tests")
configure_file(${CMAKE_SOURCE_DIR}/cmake/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
set(MORROW_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run)

# Put in front of an entry's command (then `--name NAME -- COMMAND...`), it runs the entry in a
# copy of the build's prefix with a wineserver and an X display of its own
# (testing/private_wine.py). Entries that would share the single-instance event, the prefix's
# registry or the display's pointer then run side by side instead of one at a time.
set(MORROW_PRIVATE_WINE ${MORROW_PYTHON} ${CMAKE_SOURCE_DIR}/testing/private_wine.py
    --base ${MORROW_WINEPREFIX} --work ${CMAKE_BINARY_DIR}/private-prefixes --wine-run ${MORROW_WINE_RUN})

if(MORROW_TESTS)
  enable_testing()
endif()

# morrow_add_gtest(name SOURCES ... LIBS ... [TIMEOUT s] [COST s] [LABELS ...] [PRIVATE_WINE] [ONE_UNIT])
# One CTest entry per test program; the program runs under Wine, statically linked so it
# needs no runtime DLLs from the toolchain. Every program links the shared test support
# (testing/: morrow_testsupport). PRIVATE_WINE: in a prefix and on a display of its own (see
# MORROW_PRIVATE_WINE). COST: about how many seconds it takes, so that CTest starts the longest
# entries first on a build folder without timings of earlier runs. ONE_UNIT: the test files
# compile as one unit (a unity build), so GoogleTest's headers, most of each file's compile time,
# are read once for the program instead of once per file; its files must then not define the
# same names in their anonymous namespaces.
function(morrow_add_gtest name)
  cmake_parse_arguments(T "PRIVATE_WINE;ONE_UNIT" "TIMEOUT;COST" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT MORROW_TESTS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  # The test files themselves are compiled for debugging (-Og), which takes half the time of the
  # release build's -O3 over GoogleTest's templates; the code they test comes from the libraries,
  # compiled as shipped.
  target_compile_options(${name} PRIVATE -Og)
  if(T_ONE_UNIT)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} morrow_testsupport deps::gtest_main -static)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(T_PRIVATE_WINE)
    add_test(NAME ${name} COMMAND ${MORROW_PRIVATE_WINE} --name ${name} -- ${MORROW_WINE_RUN}
                                  $<TARGET_FILE:${name}> --gtest_color=no)
  else()
    add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
  if(T_COST)
    set_tests_properties(${name} PROPERTIES COST ${T_COST})
  endif()
endfunction()
