# The libraries of the web build, from the cache folder scripts/web-deps
# fills (PUA_WEB_DEPS): under the names the native build finds them by
# (PkgConfig::LUA51, PkgConfig::GUMBO, PkgConfig::NETTLE, PkgConfig::ICU_UC,
# nlohmann_json::nlohmann_json, GTest::gtest_main), so that the floors above
# do not tell the builds apart. Lua and gumbo are compiled here from Debian's
# sources; Lua with its pointer hash taken from engine/platform/web_lua.h.
set(PUA_WEB_DEPS "${CMAKE_BINARY_DIR}/deps" CACHE PATH
  "The folder scripts/web-deps filled (sources and emcc-built libraries)")
if(NOT EXISTS "${PUA_WEB_DEPS}/src/lua5.1/src/lua.h")
  message(FATAL_ERROR "No web dependencies in ${PUA_WEB_DEPS}: run scripts/setup web")
endif()

# emcc's linker runs tools on Debian's node modules (acorn), which a node
# from outside Debian does not search.
set(CMAKE_CXX_LINKER_LAUNCHER env NODE_PATH=/usr/share/nodejs)
set(CMAKE_C_LINKER_LAUNCHER env NODE_PATH=/usr/share/nodejs)

# WebAssembly exceptions and longjmp: a Lua error that unwinds through C++
# frames must reach its pcall, and a C++ exception its catch.
set(PUA_WEB_FLAGS -fwasm-exceptions -sSUPPORT_LONGJMP=wasm -mbulk-memory -flto)
add_compile_options(${PUA_WEB_FLAGS})
add_link_options(${PUA_WEB_FLAGS})

set(lua_dir "${PUA_WEB_DEPS}/src/lua5.1/src")
set(lua_sources)
foreach(f lapi lcode ldebug ldo ldump lfunc lgc llex lmem lobject lopcodes lparser lstate
          lstring ltable ltm lundump lvm lzio lauxlib lbaselib ldblib liolib lmathlib loslib
          ltablib lstrlib loadlib linit)
  list(APPEND lua_sources "${lua_dir}/${f}.c")
endforeach()
add_library(pua_web_lua STATIC ${lua_sources})
target_include_directories(pua_web_lua SYSTEM PUBLIC "${lua_dir}")
target_include_directories(pua_web_lua PRIVATE "${PROJECT_SOURCE_DIR}")
# -fexceptions: a Lua error is a longjmp, which WebAssembly makes an
# exception; without it the compiler takes Lua's C functions for ones that
# never unwind, and may lay a call of lua_error from C++ (a script function
# raising the error its C++ code parked) inside the region of a noexcept
# function inlined before it, where the error ends the program.
target_compile_options(pua_web_lua PRIVATE -O3 -w -fexceptions
  -include "${PROJECT_SOURCE_DIR}/engine/platform/web_lua.h")
add_library(PkgConfig::LUA51 INTERFACE IMPORTED)
target_link_libraries(PkgConfig::LUA51 INTERFACE pua_web_lua)

file(GLOB gumbo_sources "${PUA_WEB_DEPS}/src/gumbo-parser/src/*.c")
add_library(pua_web_gumbo STATIC ${gumbo_sources})
target_include_directories(pua_web_gumbo SYSTEM PUBLIC "${PUA_WEB_DEPS}/src/gumbo-parser/src")
target_compile_options(pua_web_gumbo PRIVATE -O2 -w)
add_library(PkgConfig::GUMBO INTERFACE IMPORTED)
target_link_libraries(PkgConfig::GUMBO INTERFACE pua_web_gumbo)

add_library(PkgConfig::NETTLE STATIC IMPORTED)
set_target_properties(PkgConfig::NETTLE PROPERTIES
  IMPORTED_LOCATION "${PUA_WEB_DEPS}/prefix/lib/libnettle.a"
  INTERFACE_INCLUDE_DIRECTORIES "${PUA_WEB_DEPS}/prefix/include")

# ICU: the headless page's text-transform calls a few of its functions. The
# web build makes no ICU (its data alone is larger than the player); the
# headless page, which only the tests link there, gets a stand-in
# (web/test/icu_stand_in.cpp) over ICU's own headers.
add_library(pua_web_icu_stand_in STATIC "${PROJECT_SOURCE_DIR}/web/test/icu_stand_in.cpp")
target_include_directories(pua_web_icu_stand_in SYSTEM PUBLIC "${PUA_WEB_DEPS}/prefix/include")
target_link_libraries(pua_web_icu_stand_in PRIVATE pua_text)
add_library(PkgConfig::ICU_UC INTERFACE IMPORTED)
target_link_libraries(PkgConfig::ICU_UC INTERFACE pua_web_icu_stand_in)

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${PUA_WEB_DEPS}/prefix/include")

if(PUA_BUILD_TESTS)
  add_library(GTest::gtest STATIC IMPORTED)
  set_target_properties(GTest::gtest PROPERTIES
    IMPORTED_LOCATION "${PUA_WEB_DEPS}/prefix/lib/libgtest.a"
    INTERFACE_INCLUDE_DIRECTORIES "${PUA_WEB_DEPS}/prefix/include")
  add_library(GTest::gtest_main STATIC IMPORTED)
  set_target_properties(GTest::gtest_main PROPERTIES
    IMPORTED_LOCATION "${PUA_WEB_DEPS}/prefix/lib/libgtest_main.a"
    INTERFACE_LINK_LIBRARIES GTest::gtest)
  # Tests run under node (web/run-node), on the machine's files
  # (NODERAWFS), with room to grow; tests/CMakeLists.txt links them so.
  set(PUA_WEB_TEST_LINK_OPTIONS -sALLOW_MEMORY_GROWTH=1 -sMAXIMUM_MEMORY=4GB -sNODERAWFS=1
    -sTOTAL_STACK=8MB -sEXIT_RUNTIME=1 -sENVIRONMENT=node)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/web/run-node" CACHE FILEPATH "" FORCE)
endif()
