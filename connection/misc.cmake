# Shared system routines over platform/sys; no toolkit here (windows are reached through hooks).
add_library(jw_connection_misc STATIC ${CMAKE_CURRENT_LIST_DIR}/MiscUtil.cpp)
target_include_directories(jw_connection_misc PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(jw_connection_misc PUBLIC jw_core jw_sys)
target_link_libraries(jw_connection INTERFACE jw_connection_misc)
