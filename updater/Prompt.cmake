# Update prompt: library morrow_prompt, the skin resource, its tests.
#
# The skin (UpdateUI.xml and the pictures in skin/image) is packed at build time into a zip
# archive with stored entries and compiled into the program as resource "ZIPRES" 102.

set(MORROW_SKIN_DIR ${CMAKE_CURRENT_SOURCE_DIR}/skin)
set(MORROW_SKIN_ZIP ${CMAKE_CURRENT_BINARY_DIR}/skin/UpdateUI.zip CACHE INTERNAL "the packed skin")
set(MORROW_SKIN_RC ${CMAKE_CURRENT_BINARY_DIR}/skin/UpdateSkin.rc)
set(morrow_skin_inputs ${MORROW_SKIN_DIR}/UpdateUI.xml)
foreach(img bk close_default close_hover close_click no_default no_hover no_click yes_default
            yes_hover yes_click)
  foreach(suffix "" @1.5x @2x)
    list(APPEND morrow_skin_inputs ${MORROW_SKIN_DIR}/image/${img}${suffix}.png)
  endforeach()
endforeach()

add_custom_command(
  OUTPUT ${MORROW_SKIN_ZIP}
  COMMAND ${MORROW_PYTHON} ${MORROW_SKIN_DIR}/pack_skin.py ${MORROW_SKIN_ZIP} ${MORROW_SKIN_DIR}
  DEPENDS ${MORROW_SKIN_DIR}/pack_skin.py ${morrow_skin_inputs}
  COMMENT "Packing the update prompt's skin"
  VERBATIM)
add_custom_target(morrow_skin_zip DEPENDS ${MORROW_SKIN_ZIP})
file(WRITE ${MORROW_SKIN_RC}.in "102 ZIPRES \"@MORROW_SKIN_ZIP@\"\n")
configure_file(${MORROW_SKIN_RC}.in ${MORROW_SKIN_RC} @ONLY)
set_source_files_properties(${MORROW_SKIN_RC} PROPERTIES OBJECT_DEPENDS ${MORROW_SKIN_ZIP})

# The prompt's test programs and bench run with the updater's manifest, as the updater does
# (per-monitor DPI awareness, common controls 6).
set(MORROW_PROMPT_MANIFEST_RC ${CMAKE_CURRENT_BINARY_DIR}/PromptManifest.rc CACHE INTERNAL "the manifest resource")
file(CONFIGURE OUTPUT ${MORROW_PROMPT_MANIFEST_RC} @ONLY
  CONTENT "1 24 \"${CMAKE_CURRENT_SOURCE_DIR}/morrow_update.manifest\"\n")
set_source_files_properties(${MORROW_PROMPT_MANIFEST_RC} PROPERTIES
  OBJECT_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/morrow_update.manifest)

target_sources(morrow_update_core PRIVATE ${MORROW_SKIN_RC})
add_dependencies(morrow_update_core morrow_skin_zip)

add_library(morrow_prompt STATIC MainFrame.cpp MainFrameForeground.cpp MainFrameManage.cpp)
target_include_directories(morrow_prompt PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(morrow_prompt PUBLIC morrow_uikit)
target_link_libraries(morrow_update_core PUBLIC morrow_prompt)

# The prompt in the test process, driven with window messages.
morrow_add_gtest(updater_prompt_test
  SOURCES tests/PromptTest.cpp ${MORROW_SKIN_RC} ${MORROW_PROMPT_MANIFEST_RC}
  LIBS morrow_prompt
  TIMEOUT 120
  COST 26
  LABELS window
  PRIVATE_WINE)
if(MORROW_TESTS)
  add_dependencies(updater_prompt_test morrow_skin_zip)

  # Real-window tests: a fixture program runs the prompt, a Python test drives it under X with
  # xdotool and reads screenshots. They move the pointer and take the keyboard focus of the
  # display, so they run on a display (and in a prefix) of their own.
  add_executable(prompt_fixture WIN32 tests/PromptFixture.cpp ${MORROW_SKIN_RC} ${MORROW_PROMPT_MANIFEST_RC})
  target_link_libraries(prompt_fixture PRIVATE morrow_prompt -municode -static)
  add_dependencies(prompt_fixture morrow_skin_zip)
  add_test(NAME updater_prompt_window
           COMMAND ${MORROW_PRIVATE_WINE} --name updater_prompt_window --
                   ${MORROW_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/tests/PromptWindowTest.py ${MORROW_WINE_RUN}
                   $<TARGET_FILE:prompt_fixture> ${CMAKE_CURRENT_BINARY_DIR}/prompt_window_scratch)
  set_tests_properties(updater_prompt_window PROPERTIES TIMEOUT 400 COST 48 LABELS "window")
endif()
