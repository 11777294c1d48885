# Thai text routines: Buddhist-era dates, amounts in words, soundex keys. Pure code over jw_core.
add_library(jw_connection_thai STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ThaiDate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ThaiSoundex.cpp)
target_include_directories(jw_connection_thai PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(jw_connection_thai PUBLIC jw_core)
target_link_libraries(jw_connection INTERFACE jw_connection_thai)
