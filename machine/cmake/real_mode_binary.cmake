# vexo_real_mode_binary(<output> <source.S>): assembles 16-bit GNU assembler source into a flat
# binary image (no header), for the emulated ROM and for small test programs.
find_program(VEXO_GNU_AS NAMES as REQUIRED)
find_program(VEXO_OBJCOPY NAMES objcopy REQUIRED)

function(vexo_real_mode_binary output source)
  get_filename_component(name ${output} NAME)
  set(object ${CMAKE_CURRENT_BINARY_DIR}/${name}.o)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${VEXO_GNU_AS} --32 -o ${object} ${source}
    COMMAND ${VEXO_OBJCOPY} -O binary -j .text ${object} ${output}
    DEPENDS ${source}
    COMMENT "Assembling ${name}"
    VERBATIM)
endfunction()
