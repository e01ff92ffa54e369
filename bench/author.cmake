# Author mode's reload, from a save of the quest file to the page showing the
# edit. Needs a display: tests/run-gui build/bench/author_reload_bench
if(PUA_BUILD_GUI)
  add_executable(author_reload_bench ${CMAKE_CURRENT_LIST_DIR}/author_reload_bench.cpp)
  target_include_directories(author_reload_bench PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(author_reload_bench PRIVATE pua_desktop pua_browser_page_testing Qt6::Test)
endif()
