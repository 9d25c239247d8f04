# Copies the files of the npm package `emulators` that the page loads, with its licence; the
# emulator's script gets the page's own part of its worker (PRELUDE, emulator-worker.js) in
# front of it. The script and its WebAssembly go into a folder named by their content's hash,
# which the page's server lets browsers keep for good (a new build is a new folder), and
# folder.js, loaded after emulators.js, tells the emulator that folder's name.
# usage: cmake -DPACKAGE=node_modules/emulators -DPRELUDE=emulator-worker.js
#   -DDESTINATION=build/web/emulators -P copy-emulator.cmake
set(files dist/emulators.js dist/wdosbox.js dist/wdosbox.wasm LICENSE)
foreach(file ${files})
  if(NOT EXISTS ${PACKAGE}/${file})
    file(REMOVE_RECURSE ${DESTINATION})
    message(WARNING "${PACKAGE}/${file} is missing (npm ci in web/ failed or was not run; "
      "scripts/install-deps runs it): the page is built without its emulator")
    return()
  endif()
endforeach()

file(READ ${PRELUDE} prelude)
file(READ ${PACKAGE}/dist/wdosbox.js script)
file(SHA256 ${PACKAGE}/dist/wdosbox.wasm wasm_hash)
string(SHA256 hash "${prelude}${script}${wasm_hash}")
string(SUBSTRING ${hash} 0 16 hash)
set(versioned ${DESTINATION}/${hash})

# Older builds' folders go.
file(GLOB folders LIST_DIRECTORIES true ${DESTINATION}/*)
foreach(folder ${folders})
  if(IS_DIRECTORY ${folder} AND NOT folder STREQUAL versioned)
    file(REMOVE_RECURSE ${folder})
  endif()
endforeach()

file(MAKE_DIRECTORY ${versioned})
file(COPY_FILE ${PACKAGE}/dist/emulators.js ${DESTINATION}/emulators.js ONLY_IF_DIFFERENT)
file(COPY_FILE ${PACKAGE}/LICENSE ${DESTINATION}/LICENSE.txt ONLY_IF_DIFFERENT)
file(COPY_FILE ${PACKAGE}/dist/wdosbox.wasm ${versioned}/wdosbox.wasm ONLY_IF_DIFFERENT)
if(NOT EXISTS ${versioned}/wdosbox.js)
  file(WRITE ${versioned}/wdosbox.js "${prelude}${script}")
endif()
set(folder_module "// Written by the build (copy-emulator.cmake): where the emulator's script and WebAssembly are.\nemulators.pathPrefix = \"emulators/${hash}/\";\n")
set(folder_file ${DESTINATION}/folder.js)
if(EXISTS ${folder_file})
  file(READ ${folder_file} old)
endif()
if(NOT old STREQUAL folder_module)
  file(WRITE ${folder_file} "${folder_module}")
endif()
