# The native checks of the pure code (native/CMakeLists.txt), built for the build machine with
# clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer as part of this build:
#  - every fuzzing harness runs for MORROW_FUZZ_SECONDS from its seeds (a regression on a seed or
#    a quick find fails the run); finds land in <build>/fuzz-work/<name>/;
#  - the pure code's unit tests run natively under the sanitizers.
# Without clang (or with MORROW_NATIVE_CHECKS=OFF) the target build is unchanged.
option(MORROW_NATIVE_CHECKS "Build and run the native sanitized checks (needs clang)" ON)
set(MORROW_FUZZ_SECONDS 5 CACHE STRING "Seconds each fuzzing harness runs in the test suite")

find_program(MORROW_CLANGXX NAMES clang++ clang++-14)
find_program(MORROW_CLANG NAMES clang clang-14)
if(NOT MORROW_TESTS OR NOT MORROW_NATIVE_CHECKS)
  return()
endif()
if(NOT MORROW_CLANGXX OR NOT MORROW_CLANG)
  message(WARNING "clang not found: the native fuzzing and sanitizer checks are not built")
  return()
endif()

include(ExternalProject)
set(MORROW_NATIVE_DIR ${CMAKE_BINARY_DIR}/native)
# A native build folder configured from another source folder (before the native build moved out
# of fuzz/) cannot be configured again: it starts afresh.
if(EXISTS ${MORROW_NATIVE_DIR}/CMakeCache.txt)
  file(STRINGS ${MORROW_NATIVE_DIR}/CMakeCache.txt native_home REGEX "^CMAKE_HOME_DIRECTORY:")
  if(NOT native_home STREQUAL "CMAKE_HOME_DIRECTORY:INTERNAL=${CMAKE_SOURCE_DIR}/native")
    file(REMOVE_RECURSE ${MORROW_NATIVE_DIR})
  endif()
endif()
set(native_launcher)
if(CMAKE_CXX_COMPILER_LAUNCHER)
  set(native_launcher -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
                      -DCMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER})
endif()
ExternalProject_Add(morrow_native
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/native
  BINARY_DIR ${MORROW_NATIVE_DIR}
  CMAKE_ARGS -DCMAKE_C_COMPILER=${MORROW_CLANG} -DCMAKE_CXX_COMPILER=${MORROW_CLANGXX} ${native_launcher}
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${MORROW_NATIVE_DIR} -j2
  BUILD_ALWAYS ON
  INSTALL_COMMAND "")

# Each fuzzing run keeps one processor busy for its whole time: one at a time, so the other
# processor stays free for the entries that wait on Wine and the network beside it.
foreach(name config_reply signed_record markup zip image image_attributes voicelink_messages)
  add_test(NAME fuzz_${name}
           COMMAND bash ${CMAKE_SOURCE_DIR}/fuzz/fuzz.sh check ${MORROW_NATIVE_DIR}/fuzz_${name} ${name}
                   ${MORROW_FUZZ_SECONDS})
  set_tests_properties(fuzz_${name} PROPERTIES
    TIMEOUT 300 LABELS fuzz COST 7 RESOURCE_LOCK morrow_busy_processor
    ENVIRONMENT "MORROW_FUZZ_WORK=${CMAKE_BINARY_DIR}/fuzz-work")
endforeach()

foreach(name uikit_core_native config_query_native package_signature_native rollout_native
                voicelink_messages_native md5_native)
  add_test(NAME ${name} COMMAND ${MORROW_NATIVE_DIR}/${name} --gtest_color=no)
  set_tests_properties(${name} PROPERTIES TIMEOUT 300 LABELS native)
endforeach()
