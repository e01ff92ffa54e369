# The engine's cost of a move on a page that keeps nothing, built natively
# and by the web build alike (there under node: web/run-node), linked as the
# web player is (-O3: with link-time optimisation the link's level counts).
add_executable(engine_move_bench ${CMAKE_CURRENT_LIST_DIR}/engine_move_bench.cpp)
target_include_directories(engine_move_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(engine_move_bench PRIVATE pua_engine pua_text)
if(EMSCRIPTEN)
  target_link_options(engine_move_bench PRIVATE -O3 -sALLOW_MEMORY_GROWTH=1 -sMAXIMUM_MEMORY=4GB
    -sNODERAWFS=1 -sENVIRONMENT=node -sEXIT_RUNTIME=1)
endif()
