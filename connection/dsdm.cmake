# The data module and the SQL access layer: sessions, shared client datasets, GetDataSet & co.
add_library(jw_connection_dsdm STATIC ${CMAKE_CURRENT_LIST_DIR}/DSDMu.cpp)
target_include_directories(jw_connection_dsdm PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(jw_connection_dsdm PUBLIC jw_core jw_db jw_data)
target_link_libraries(jw_connection INTERFACE jw_connection_dsdm)
