# Third-party libraries built for the target by scripts/bootstrap.sh.
foreach(lib cryptopp cjson jsoncpp)
  if(NOT EXISTS ${MORROW_DEPS_PREFIX}/lib/lib${lib}.a)
    message(FATAL_ERROR "lib${lib}.a missing under ${MORROW_DEPS_PREFIX}: run scripts/bootstrap.sh")
  endif()
  add_library(deps::${lib} STATIC IMPORTED GLOBAL)
  set_target_properties(deps::${lib} PROPERTIES
    IMPORTED_LOCATION ${MORROW_DEPS_PREFIX}/lib/lib${lib}.a
    INTERFACE_INCLUDE_DIRECTORIES ${MORROW_DEPS_PREFIX}/include)
endforeach()

add_library(deps::fmt INTERFACE IMPORTED GLOBAL)
set_target_properties(deps::fmt PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${MORROW_DEPS_PREFIX}/include
  INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)

add_library(deps::stb INTERFACE IMPORTED GLOBAL)
set_target_properties(deps::stb PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${MORROW_DEPS_PREFIX}/include)

# zlib comes from the mingw-w64 package and sits in the toolchain's own sysroot.
find_library(MORROW_ZLIB NAMES libz.a z REQUIRED)
add_library(deps::zlib STATIC IMPORTED GLOBAL)
set_target_properties(deps::zlib PROPERTIES IMPORTED_LOCATION ${MORROW_ZLIB})

add_library(deps::gtest STATIC IMPORTED GLOBAL)
set_target_properties(deps::gtest PROPERTIES
  IMPORTED_LOCATION ${MORROW_DEPS_PREFIX}/lib/libgtest.a
  INTERFACE_INCLUDE_DIRECTORIES ${MORROW_DEPS_PREFIX}/include)
add_library(deps::gtest_main STATIC IMPORTED GLOBAL)
set_target_properties(deps::gtest_main PROPERTIES
  IMPORTED_LOCATION ${MORROW_DEPS_PREFIX}/lib/libgtest_main.a
  INTERFACE_LINK_LIBRARIES deps::gtest)
