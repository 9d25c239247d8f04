# The converter's core: pixels in memory to screen image bytes, no file I/O. Listed here once
# for the native build and the WebAssembly build of the page.
set(VEXO_PICTURE_CORE_SOURCES screen_format.cpp resample.cpp dither.cpp search.cpp convert.cpp)
list(TRANSFORM VEXO_PICTURE_CORE_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
