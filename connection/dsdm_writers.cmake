# The visit record writers of the save: appointment, label use, treatment plan.
add_library(jw_connection_writers STATIC ${CMAKE_CURRENT_LIST_DIR}/DSDMu_writers.cpp)
target_include_directories(jw_connection_writers PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(jw_connection_writers PUBLIC jw_connection_dsdm jw_connection_misc)
target_link_libraries(jw_connection INTERFACE jw_connection_writers)
