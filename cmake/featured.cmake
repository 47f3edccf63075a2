# Stand-in archives for the featured bundles when the build is not given the
# real ones: small jars whose metadata says what they are, so a build carrying
# them can be recognised and refused for packaging. Writes each NAME of NAMES
# as OUT_DIR/NAME.
foreach(name ${NAMES})
  string(REGEX REPLACE "\\.jar$" "" stem "${name}")
  set(work ${OUT_DIR}/${stem}.d)
  file(MAKE_DIRECTORY ${work})
  file(WRITE ${work}/fabric.mod.json
       "{\"schemaVersion\": 1, \"id\": \"${stem}\", \"version\": \"0.0.0\", \"name\": \"${stem} (stand-in)\", "
       "\"description\": \"Stand-in built without the real archive; not for release.\", "
       "\"custom\": {\"tovra:stand-in\": true}}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${OUT_DIR}/${name} --format=zip --mtime=2024-01-01 fabric.mod.json
                  WORKING_DIRECTORY ${work} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot build the stand-in ${name}")
  endif()
endforeach()
