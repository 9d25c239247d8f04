# The encoder's core: samples and bytes in memory, no file I/O. Listed here once for the native
# build and the WebAssembly build of the page.
set(VEXO_RECORDING_SOURCES ${CMAKE_CURRENT_LIST_DIR}/core/recording_layout.cpp)
# recording_layout.h, beside the program's sources, is the layout the program is linked with.
set(VEXO_RECORDING_INCLUDE_DIRS ${CMAKE_CURRENT_LIST_DIR}/.. ${CMAKE_CURRENT_LIST_DIR}/../../src/data)
set(VEXO_ENCODE_CORE_SOURCES core/polyphase.cpp core/parallel.cpp core/filters.cpp core/speaker_model.cpp core/conditioning.cpp core/masking.cpp
    core/quantize.cpp
    core/encoder.cpp core/presets.cpp core/sound.cpp core/wav_bytes.cpp core/flac_bytes.cpp core/program_blocks.cpp core/sound_preview.cpp
    arrange/beats.cpp arrange/stretch.cpp arrange/arrangement.cpp)
list(TRANSFORM VEXO_ENCODE_CORE_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
