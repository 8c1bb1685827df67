# Test programs are Windows executables: CTest runs them through Wine (see wine-run.in).
# Every build folder has its own Wine prefix, so parallel builds never share a wineserver.
set(MORROW_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "Wine prefix of this build's tests")
configure_file(${CMAKE_SOURCE_DIR}/cmake/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
set(MORROW_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run)

if(MORROW_TESTS)
  enable_testing()
endif()

# morrow_add_gtest(name SOURCES ... LIBS ... [TIMEOUT s] [LABELS ...])
# One CTest entry per test program; the program runs under Wine, statically linked so it
# needs no runtime DLLs from the toolchain. Every program links the shared test support
# (testing/: morrow_testsupport).
function(morrow_add_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT MORROW_TESTS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} morrow_testsupport deps::gtest_main -static)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
endfunction()
