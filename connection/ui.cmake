# The shared windows of the connection subsystem (wait notice, debug text) and the window hooks of
# MiscUtil. Qt lives here, not in jw_connection.
add_library(jw_connection_ui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ui/WaitStatusU.cpp ${CMAKE_CURRENT_LIST_DIR}/ui/WaitStatusU.h
  ${CMAKE_CURRENT_LIST_DIR}/ui/DebugU.cpp ${CMAKE_CURRENT_LIST_DIR}/ui/DebugU.h)
set_target_properties(jw_connection_ui PROPERTIES AUTOMOC ON AUTOUIC ON
  AUTOUIC_SEARCH_PATHS ${CMAKE_SOURCE_DIR}/forms)
target_include_directories(jw_connection_ui PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(jw_connection_ui PUBLIC jw_connection_misc jw_ui Qt6::Widgets)
