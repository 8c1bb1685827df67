# The update workflow's units below the application: the package store (the update folder's
# files and the trust rules) and the bounded exchanges (the query and the download), their tests.
add_library(morrow_workflow STATIC PackageStore.cpp StartFolder.cpp SignedPackage.cpp QueryExchange.cpp DownloadExchange.cpp)
target_include_directories(morrow_workflow PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(morrow_workflow PUBLIC morrow_frame morrow_config morrow_partial morrow_http morrow_support shlwapi advapi32)
target_link_libraries(morrow_update_core PUBLIC morrow_workflow)

# The trust rules on real files in a scratch folder, with keys made for the run.
morrow_add_gtest(package_store_test
  SOURCES tests/PackageStoreTest.cpp tests/InstallationIdTest.cpp tests/PackageStartTest.cpp
          tests/StartFolderTest.cpp
  LIBS morrow_workflow deps::cryptopp
  TIMEOUT 120)

# The exchanges' deadlines and partial records against a loopback server.
morrow_add_gtest(workflow_exchange_test
  SOURCES tests/ExchangeTest.cpp
  LIBS morrow_workflow ws2_32
  TIMEOUT 180
  COST 17)
