# Configuration values, start-up settings and the statement trace of the data module's module.
# They join jw_connection_dsdm: the data module installs the trace when it is created.
target_sources(jw_connection_dsdm PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DSDMu_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DSDMu_trace.cpp)
target_link_libraries(jw_connection_dsdm PUBLIC jw_connection_misc)
