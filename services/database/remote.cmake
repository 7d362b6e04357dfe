# The remote provider and the wire format it shares with ostrel-server; included
# by this folder's CMakeLists.txt. cpp-httplib stays private to ostrel_database.
find_package(PkgConfig REQUIRED)
if(NOT TARGET PkgConfig::HTTPLIB)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
endif()
target_sources(ostrel_database PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/wire/wire_codec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wire/wire.cpp
  ${CMAKE_CURRENT_LIST_DIR}/remote_provider.cpp)
find_package(OpenSSL REQUIRED)
target_link_libraries(ostrel_database PRIVATE PkgConfig::HTTPLIB OpenSSL::Crypto)
