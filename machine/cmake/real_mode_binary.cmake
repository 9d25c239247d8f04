# vexo_real_mode_binary(<output> <source.S> <origin>): assembles 16-bit GNU assembler source
# into a flat binary image (no header) whose first byte sits at offset <origin> of its segment:
# 0 for the emulated ROM, 0x100 for a .COM program.
find_program(VEXO_GNU_AS NAMES as REQUIRED)
find_program(VEXO_GNU_LD NAMES ld REQUIRED)

function(vexo_real_mode_binary output source origin)
  get_filename_component(name ${output} NAME)
  get_filename_component(source_dir ${source} DIRECTORY)
  set(object ${CMAKE_CURRENT_BINARY_DIR}/${name}.o)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${VEXO_GNU_AS} --32 -I ${source_dir} -o ${object} ${source}
    COMMAND ${VEXO_GNU_LD} -m elf_i386 -Ttext=${origin} -e ${origin} --oformat=binary -o ${output} ${object}
    DEPENDS ${source} ${ARGN}
    COMMENT "Assembling ${name}"
    VERBATIM)
endfunction()
