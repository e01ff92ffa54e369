# The in-page script of the browser page: the files of script/, in this
# order, joined into one function, with the wire's constants (page_ops.def)
# first, and a transport last: Qt's (script/qt_transport.js) for the desktop
# player, the web player's (web/frame_transport.js) in the browser.
#   pua_page_script(TRANSPORT_FILE OUT_VAR) sets OUT_VAR to the script's text.
set(PUA_PAGE_SCRIPT_DIR ${CMAKE_CURRENT_LIST_DIR}/script)
set(PUA_PAGE_OPS_FILE ${CMAKE_CURRENT_LIST_DIR}/page_ops.def)

function(pua_page_script transport out_var)
  set(files navigation.js output.js groups.js cut_back.js fill.js run.js reading.js)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PUA_PAGE_OPS_FILE}
    ${PUA_PAGE_SCRIPT_DIR}/begin.js ${PUA_PAGE_SCRIPT_DIR}/end.js ${transport})

  # The wire's constants: Op.Name = 'letter' for each PUA_PAGE_OP line, kName
  # = 'text' for each PUA_PAGE_WORD line. (";" is a list separator to CMake:
  # it is kept out of the way while the lines are read.)
  file(READ ${PUA_PAGE_OPS_FILE} page_ops)
  string(REPLACE ";" "<pua-semicolon>" page_ops "${page_ops}")
  string(REPLACE "\n" ";" page_ops "${page_ops}")
  set(page_ops_letters "")
  set(page_ops_words "")
  foreach(line IN LISTS page_ops)
    if(line MATCHES "^PUA_PAGE_OP\\(([A-Za-z]+), '([A-Za-z])'\\)")
      string(APPEND page_ops_letters "    ${CMAKE_MATCH_1}: '${CMAKE_MATCH_2}',\n")
    elseif(line MATCHES "^PUA_PAGE_WORD\\(([A-Za-z]+), \"([^\"'\\\\]*)\"\\)")
      string(APPEND page_ops_words "  const k${CMAKE_MATCH_1} = '${CMAKE_MATCH_2}';\n")
    elseif(line MATCHES "^PUA_PAGE")
      message(FATAL_ERROR "page_ops.def: a line the build cannot read: ${line}")
    endif()
  endforeach()
  string(REPLACE "<pua-semicolon>" ";" page_ops_words "${page_ops_words}")

  file(READ ${PUA_PAGE_SCRIPT_DIR}/begin.js script)
  string(APPEND script
    "  // The wire (made from view/browser/page_ops.def).\n"
    "  const Op = Object.freeze({\n${page_ops_letters}  });\n${page_ops_words}")
  foreach(name ${files})
    set(file ${PUA_PAGE_SCRIPT_DIR}/${name})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
    file(READ ${file} part)
    string(APPEND script "\n${part}")
  endforeach()
  file(READ ${transport} part)
  string(APPEND script "\n${part}")
  file(READ ${PUA_PAGE_SCRIPT_DIR}/end.js part)
  string(APPEND script "${part}")
  set(${out_var} "${script}" PARENT_SCOPE)
endfunction()
