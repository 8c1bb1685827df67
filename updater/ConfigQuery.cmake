# Configuration query: library morrow_config (the service's wire format), its tests.
add_library(morrow_config STATIC ConfigQuery.cpp PackageSignature.cpp Rollout.cpp SignedRecord.cpp IssuedWatermark.cpp)
target_include_directories(morrow_config PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(morrow_config PUBLIC morrow_support PRIVATE deps::cryptopp deps::cjson deps::fmt)
target_link_libraries(morrow_update_core PUBLIC morrow_config)

morrow_add_gtest(config_query_test
  SOURCES tests/ConfigQueryTest.cpp
  LIBS morrow_config morrow_http ws2_32
  TIMEOUT 120)
if(TARGET config_query_test)
  # Wine reaches the source tree through drive Z:.
  target_compile_definitions(config_query_test PRIVATE
    MORROW_CONFIG_FIXTURES="Z:${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures/config_fixtures.txt")
endif()

# The publisher signature check and the signed record's checks, over keys made for the run.
morrow_add_gtest(package_signature_test
  SOURCES tests/PackageSignatureTest.cpp tests/SignedRecordTest.cpp
  LIBS morrow_config deps::cryptopp
  TIMEOUT 60)

# Staged releases: the installation's bucket for a release.
morrow_add_gtest(rollout_test
  SOURCES tests/RolloutTest.cpp
  LIBS morrow_config
  TIMEOUT 60)
