# The browser page's benchmark: from a click on a link to the browser holding
# the new page. Needs a display: tests/run-gui build/bench/browser_page_bench
if(PUA_BUILD_GUI)
  add_executable(browser_page_bench ${CMAKE_CURRENT_LIST_DIR}/browser_page_bench.cpp)
  target_include_directories(browser_page_bench PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(browser_page_bench PRIVATE
    pua_engine pua_browser_page pua_browser_page_testing Qt6::Test benchmark::benchmark)
endif()
