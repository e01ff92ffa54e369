add_executable(pattern_bench ${CMAKE_CURRENT_LIST_DIR}/pattern_bench.cpp)
target_include_directories(pattern_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(pattern_bench PRIVATE pua_engine benchmark::benchmark)
