# The browser page on Qt WebEngine, for the desktop player. Its in-page
# script, browser_page.js, is compiled in as a string.
find_package(Qt6 REQUIRED COMPONENTS WebEngineWidgets WebChannel)

set(PUA_BROWSER_PAGE_JS_FILE ${CMAKE_CURRENT_LIST_DIR}/browser_page.js)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PUA_BROWSER_PAGE_JS_FILE})
file(READ ${PUA_BROWSER_PAGE_JS_FILE} PUA_BROWSER_PAGE_JS)
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/gen/view/browser_page_script.h
  CONTENT "// Generated from view/browser_page.js.\n#pragma once\ninline constexpr char kBrowserPageScript[] = R\"pua_js(@PUA_BROWSER_PAGE_JS@)pua_js\";\n"
  @ONLY)

add_library(pua_browser_page STATIC
  ${CMAKE_CURRENT_LIST_DIR}/browser_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/browser_page.h
)
set_target_properties(pua_browser_page PROPERTIES AUTOMOC ON)
target_include_directories(pua_browser_page
  PUBLIC ${PROJECT_SOURCE_DIR}
  PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/gen)
target_link_libraries(pua_browser_page
  PUBLIC pua_page pua_cp1251 Qt6::WebEngineWidgets
  PRIVATE Qt6::WebChannel pua_picture_source)
