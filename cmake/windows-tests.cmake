# Tests of the Windows build, run under Wine (the preset names it as the
# emulator, so ctest starts each program through it): the unit tests whose
# code is shared with Linux, and the Windows-only tests of tests/windows/unit.
# In the Linux build: the end-to-end driver that runs tovra.exe under Wine
# against fakeworld (scripts/test-windows builds and runs it).
if(NOT WIN32)
  if(TARGET fakeworld)
    add_executable(test_wine_e2e EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/tests/windows/wine/launch_wine_test.cpp)
    target_link_libraries(test_wine_e2e PRIVATE test_support tovra_core)
    target_compile_definitions(test_wine_e2e PRIVATE
      TOVRA_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TOVRA_BINARY_DIR="${CMAKE_BINARY_DIR}")
  endif()
  return()
endif()
if(NOT TARGET GTest::gtest)
  message(WARNING "no GoogleTest in TOVRA_WINDEPS: the Windows tests are left out")
  return()
endif()

# The shared unit tests run under Wine file by file: a file that needs POSIX
# (directly or through a header of its folder) or the Linux-side test tools
# (the launcher runner, fakeworld) stays a Linux test.
set(POSIX_ONLY_TEST "support/(launcher|events|raw_http)\\.h|fakeworld/|<(unistd|signal|spawn|pwd|fcntl|dlfcn|poll)\\.h>|<sys/(wait|socket|resource|mman|un)\\.h>")
file(GLOB UNIT_DIRS LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/tests/unit/*)
foreach(dir ${UNIT_DIRS})
  get_filename_component(name ${dir} NAME)
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${dir}/*.h)
  set(posixHeaders "")
  foreach(h ${headers})
    file(STRINGS ${h} hits REGEX "${POSIX_ONLY_TEST}")
    if(hits)
      get_filename_component(hn ${h} NAME)
      list(APPEND posixHeaders ${hn})
    endif()
  endforeach()
  set(portable "")
  foreach(src ${srcs})
    file(STRINGS ${src} hits REGEX "${POSIX_ONLY_TEST}")
    foreach(hn ${posixHeaders})
      file(STRINGS ${src} more REGEX "#include \"${hn}\"")
      list(APPEND hits ${more})
    endforeach()
    if(NOT hits)
      list(APPEND portable ${src})
    endif()
  endforeach()
  if(NOT portable)
    continue()
  endif()
  add_executable(test_unit_${name} ${portable})
  if(TARGET tovra_${name})
    target_link_libraries(test_unit_${name} PRIVATE test_support tovra_${name})
  elseif(name STREQUAL "wiring")
    target_link_libraries(test_unit_${name} PRIVATE test_support tovra_core)
  else()
    target_link_libraries(test_unit_${name} PRIVATE test_support tovra_foundation)
  endif()
  target_compile_definitions(test_unit_${name} PRIVATE
    TOVRA_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TOVRA_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_test(NAME Wine.unit.${name} COMMAND test_unit_${name})
endforeach()

# The stand-in for java.exe: records how it was started, prints, exits as told.
add_executable(fakejava ${CMAKE_SOURCE_DIR}/tests/windows/fakejava.c)
set_target_properties(fakejava PROPERTIES OUTPUT_NAME java RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fakejava)
target_link_options(fakejava PRIVATE -municode)

file(GLOB WINDOWS_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/windows/unit/*.cpp)
add_executable(test_windows ${WINDOWS_TEST_SOURCES})
target_link_libraries(test_windows PRIVATE test_support tovra_core)
target_compile_definitions(test_windows PRIVATE
  TOVRA_FAKE_JAVA="$<TARGET_FILE:fakejava>" TOVRA_COMPLIB_DIR="${CMAKE_BINARY_DIR}/libs")
add_dependencies(test_windows fakejava complib_core)
add_test(NAME Wine.windows COMMAND test_windows)
set_tests_properties(Wine.windows PROPERTIES TIMEOUT 300)
