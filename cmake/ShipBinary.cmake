# morrow_ship_binary(TARGET): a binary that ships to users' machines.
#  - It carries the compiler runtime inside (static libgcc, libstdc++ and winpthread), so it
#    imports only system DLLs (and, for the plug-in, the engine): nothing it needs is looked up
#    by name in a host's folder or on PATH, where another copy may sit.
#  - In a Release build, after each link its debug information and symbols move to
#    <file>.debug beside it in the build folder (kept for crash analysis: give it to the
#    debugger with the dump), and the binary keeps only a debug link to that file.
# release/check_imports.py holds the shipped binaries' imports to the reviewed list.
function(morrow_ship_binary target)
  target_link_options(${target} PRIVATE -static)
  if(CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$")
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
      COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug
              $<TARGET_FILE:${target}>
      COMMENT "Stripping ${target} (debug information in $<TARGET_FILE_NAME:${target}>.debug)"
      VERBATIM)
  endif()
endfunction()
