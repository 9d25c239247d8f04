# Writes layout.js, the number of the recording's layout that the page shows: how long the
# program plays (scripts/layout-value reads it from src/data/recording_layout.h).
# usage: cmake -DSOURCE=project-folder -DOUTPUT=build/web/layout.js -P write-layout.cmake
execute_process(COMMAND ${SOURCE}/scripts/layout-value PLAY_SECONDS
  OUTPUT_VARIABLE seconds OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(WRITE ${OUTPUT} "// Written by the build (web/write-layout.cmake) from src/data/recording_layout.h.
export const PLAY_SECONDS = ${seconds};  // how long the program plays, whole seconds rounded up
")
