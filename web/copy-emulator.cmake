# Copies the files of the npm package `emulators` that the page loads, with its licence; the
# emulator's script gets the page's own part of its worker (PRELUDE, emulator-worker.js) in
# front of it.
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
file(MAKE_DIRECTORY ${DESTINATION})
foreach(file ${files})
  get_filename_component(name ${file} NAME)
  if(name STREQUAL "LICENSE")
    set(name LICENSE.txt)
  endif()
  if(name STREQUAL "wdosbox.js")
    file(READ ${PRELUDE} prelude)
    file(READ ${PACKAGE}/${file} script)
    file(WRITE ${DESTINATION}/${name} "${prelude}${script}")
  else()
    file(COPY_FILE ${PACKAGE}/${file} ${DESTINATION}/${name} ONLY_IF_DIFFERENT)
  endif()
endforeach()
