# The diskette writer's core: files in memory to a FAT12 image, no file I/O. Listed here once
# for the native build and the WebAssembly build of the page.
set(VEXO_DISK_CORE_SOURCES fat12.cpp diskette.cpp)
list(TRANSFORM VEXO_DISK_CORE_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
