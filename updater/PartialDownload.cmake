# Resuming package downloads: the record kept beside a partial download (pure text handling).
add_library(morrow_partial STATIC PartialDownload.cpp)
target_include_directories(morrow_partial PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(morrow_update_core PUBLIC morrow_partial)

morrow_add_gtest(partial_download_test
  SOURCES tests/PartialDownloadTest.cpp
  LIBS morrow_partial
  TIMEOUT 60)
