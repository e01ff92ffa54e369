add_executable(session_bench ${CMAKE_CURRENT_LIST_DIR}/session_bench.cpp)
target_include_directories(session_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(session_bench PRIVATE PUA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_link_libraries(session_bench PRIVATE pua_engine pua_headless_page benchmark::benchmark)
# The desktop player's: needs a display (tests/run-gui build/bench/session_gui_bench).
if(PUA_BUILD_GUI)
  add_executable(session_gui_bench ${CMAKE_CURRENT_LIST_DIR}/session_gui_bench.cpp)
  target_include_directories(session_gui_bench PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(session_gui_bench PRIVATE PUA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_link_libraries(session_gui_bench PRIVATE
    pua_desktop pua_browser_page_testing pua_headless_page Qt6::Test benchmark::benchmark)
endif()
