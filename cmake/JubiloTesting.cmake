# jubilo_add_test(name SOURCES file... [LIBS lib...] [GUI] [E2E] [SOUND] [SERVER] [TIMEOUT s])
#   GUI   runs under Qt's offscreen platform
#   E2E   runs the built program under the X server that scripts/test.sh starts (DISPLAY);
#         it plays by itself, so these take the sound lock as well
#   SOUND needs the PulseAudio server that scripts/test.sh starts (PULSE_SERVER)
#   SERVER starts sound servers of its own (and stops or stalls them), so it
#         needs no session but is no quick unit test either
# Every test gets the generated audio fixtures through JUBILO_FIXTURES and the
# built binaries through JUBILO_BIN.
find_package(Qt6 REQUIRED COMPONENTS Test)

function(jubilo_add_test name)
  cmake_parse_arguments(T "GUI;E2E;SOUND;SERVER" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
  target_compile_definitions(${name} PRIVATE
    JUBILO_FIXTURES="${JUBILO_FIXTURES_DIR}"
    JUBILO_BIN="${CMAKE_BINARY_DIR}/bin"
    JUBILO_SOURCE="${PROJECT_SOURCE_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  set(env "JUBILO_FIXTURES=${JUBILO_FIXTURES_DIR}")
  # A runtime folder of its own: the single-instance guards of tests that
  # run side by side must not meet.
  set(runtime ${CMAKE_BINARY_DIR}/test-runtime/${name})
  file(MAKE_DIRECTORY ${runtime})
  file(CHMOD ${runtime} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  list(APPEND env "XDG_RUNTIME_DIR=${runtime}")
  if(NOT T_E2E)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  endif()
  set(labels unit)
  if(T_GUI)
    set(labels gui)
  endif()
  if(T_E2E)
    set(labels e2e)
  endif()
  if(T_SERVER)
    set(labels server)
  endif()
  if(T_SOUND)
    list(APPEND labels sound)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "${env}"
    LABELS "${labels}"
    TIMEOUT ${T_TIMEOUT}
    )
  # One null sink and one keyboard focus for all: tests that listen to the
  # sink or type into the X server take turns. The built program plays by
  # itself as it starts, so every test that runs it holds the sound lock too.
  set(locks)
  if(T_SOUND OR T_E2E)
    list(APPEND locks sound)
  endif()
  if(T_E2E)
    list(APPEND locks display)
  endif()
  if(locks)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${locks}")
  endif()
  add_dependencies(${name} fixtures)
endfunction()
