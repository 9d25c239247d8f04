# The encoder's core: samples and bytes in memory, no file I/O. Listed here once for the native
# build and the WebAssembly build of the page.
set(VEXO_RECORDING_SOURCES ${CMAKE_CURRENT_LIST_DIR}/recording_layout.cpp)
# recording_layout.h, beside the program's sources, is the layout the program is linked with.
set(VEXO_RECORDING_INCLUDE_DIRS ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/../../src/data)
set(VEXO_ENCODE_CORE_SOURCES polyphase.cpp parallel.cpp filters.cpp speaker_model.cpp conditioning.cpp masking.cpp
    quantize.cpp
    encoder.cpp presets.cpp sound.cpp wav_bytes.cpp flac_bytes.cpp program_blocks.cpp sound_preview.cpp
    beats.cpp stretch.cpp arrangement.cpp)
list(TRANSFORM VEXO_ENCODE_CORE_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
