# Third-party files the local pages load, produced in the build tree (never
# in the source tree): xterm.js, its style sheet, fit and WebGL addons copied from
# node_modules, the terminal font built from JetBrains Mono and the Nerd Font
# icons, and the pages' symbol font. Sets ORVANE_VENDOR_DIR and ORVANE_VENDOR_FILES.

set(_nm ${PROJECT_SOURCE_DIR}/node_modules)
set(_vendor_sources
    ${_nm}/@xterm/xterm/lib/xterm.js
    ${_nm}/@xterm/xterm/css/xterm.css
    ${_nm}/@xterm/addon-fit/lib/addon-fit.js
    ${_nm}/@xterm/addon-webgl/lib/addon-webgl.js
    ${_nm}/@azurity/pure-nerd-font/PureNerdFont.woff2)
foreach(_f ${_vendor_sources})
  if(NOT EXISTS ${_f})
    message(FATAL_ERROR "Missing ${_f}.\nThe npm packages are not installed: run ./dev.sh setup (npm ci) in ${PROJECT_SOURCE_DIR}.")
  endif()
endforeach()

# JetBrains Mono Regular: the npm package, else the Debian font package.
set(_base_font ${_nm}/jetbrains-mono/fonts/webfonts/JetBrainsMono-Regular.woff2)
if(NOT EXISTS ${_base_font})
  set(_base_font /usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf)
endif()
if(NOT EXISTS ${_base_font})
  message(FATAL_ERROR "JetBrains Mono Regular not found: run ./dev.sh setup (npm ci, fonts-jetbrains-mono).")
endif()

# A Python that has fontTools and Brotli (WOFF2 output). The Debian one comes
# first: a Python of a version manager earlier in PATH often lacks them.
if(NOT ORVANE_FONT_PYTHON)
  find_program(_py_system python3 PATHS /usr/bin NO_DEFAULT_PATH)
  find_program(_py_path python3)
  foreach(_py ${_py_system} ${_py_path})
    execute_process(COMMAND ${_py} -c "import fontTools, brotli" RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET)
    if(_rc EQUAL 0)
      set(ORVANE_FONT_PYTHON ${_py} CACHE FILEPATH "Python with fontTools and brotli, for the terminal font")
      break()
    endif()
  endforeach()
  if(NOT ORVANE_FONT_PYTHON)
    message(FATAL_ERROR "No python3 with fontTools and brotli: run ./dev.sh setup (python3-fonttools, python3-brotli).")
  endif()
endif()

set(ORVANE_VENDOR_DIR ${PROJECT_BINARY_DIR}/vendor)
set(ORVANE_VENDOR_FILES)
foreach(_f xterm/lib/xterm.js xterm/css/xterm.css addon-fit/lib/addon-fit.js addon-webgl/lib/addon-webgl.js)
  get_filename_component(_name ${_f} NAME)
  set(_out ${ORVANE_VENDOR_DIR}/${_name})
  add_custom_command(
    OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_nm}/@xterm/${_f} ${_out}
    DEPENDS ${_nm}/@xterm/${_f}
    COMMENT "Copying ${_name}")
  list(APPEND ORVANE_VENDOR_FILES ${_out})
endforeach()

set(_font ${ORVANE_VENDOR_DIR}/fonts/JetBrainsMonoNF-subset.woff2)
add_custom_command(
  OUTPUT ${_font}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ORVANE_VENDOR_DIR}/fonts
  COMMAND ${ORVANE_FONT_PYTHON} ${PROJECT_SOURCE_DIR}/tools/font/build_font.py
          --base ${_base_font} --icons ${_nm}/@azurity/pure-nerd-font/PureNerdFont.woff2 --out ${_font}
  DEPENDS ${PROJECT_SOURCE_DIR}/tools/font/build_font.py ${_base_font} ${_nm}/@azurity/pure-nerd-font/PureNerdFont.woff2
  COMMENT "Building the terminal font")
list(APPEND ORVANE_VENDOR_FILES ${_font})

# The pages' symbol font: the characters beyond ASCII that the pages use, from
# the Debian fonts DejaVu Sans and Noto Color Emoji, as a style sheet with the
# fonts inline. The pages name its family last in every font list.
set(ORVANE_SYMBOL_FONTS /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf /usr/share/fonts/truetype/noto/NotoColorEmoji.ttf)
foreach(_f ${ORVANE_SYMBOL_FONTS})
  if(NOT EXISTS ${_f})
    message(FATAL_ERROR "Missing ${_f}: run ./dev.sh setup (fonts-dejavu-core, fonts-noto-color-emoji).")
  endif()
endforeach()
file(GLOB _page_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/dist/*.html ${PROJECT_SOURCE_DIR}/dist/*.mjs)
list(TRANSFORM ORVANE_SYMBOL_FONTS PREPEND --font= OUTPUT_VARIABLE _symbol_font_args)
set(_symbols ${ORVANE_VENDOR_DIR}/fonts/symbols.css)
add_custom_command(
  OUTPUT ${_symbols}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ORVANE_VENDOR_DIR}/fonts
  COMMAND ${ORVANE_FONT_PYTHON} ${PROJECT_SOURCE_DIR}/tools/font/build_symbols.py ${_symbol_font_args}
          --out ${_symbols} ${_page_sources}
  DEPENDS ${PROJECT_SOURCE_DIR}/tools/font/build_symbols.py ${ORVANE_SYMBOL_FONTS} ${_page_sources}
  COMMENT "Building the pages' symbol font")
list(APPEND ORVANE_VENDOR_FILES ${_symbols})
