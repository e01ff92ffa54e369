# The desktop player as a whole process: start-up to the first page painted
# (or, without a quest, to the start page), a switch of the reader's theme on
# a long page, and memory after many moves. Needs a display:
#   tests/run-gui build/bench/player_bench start examples/lodge.pua
#   tests/run-gui build/bench/player_bench start ""
#   tests/run-gui build/bench/player_bench theme STORY MOVES
if(PUA_BUILD_GUI)
  add_executable(player_bench ${CMAKE_CURRENT_LIST_DIR}/player_bench.cpp)
  target_include_directories(player_bench PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(player_bench PRIVATE pua_desktop pua_browser_page_testing Qt6::Test)
  # The browser engine alone showing a file, for peer-bench's memory figure.
  add_executable(bare_view ${CMAKE_CURRENT_LIST_DIR}/bare_view.cpp)
  target_link_libraries(bare_view PRIVATE Qt6::WebEngineWidgets)
endif()
