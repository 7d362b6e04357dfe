# The remote provider and the wire format it shares with ostrel-server; included
# by this folder's CMakeLists.txt. libcurl stays private to ostrel_database.
find_package(CURL REQUIRED)
target_sources(ostrel_database PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/wire/wire_codec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wire/wire.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/remote_provider.cpp)
target_link_libraries(ostrel_database PRIVATE CURL::libcurl)
