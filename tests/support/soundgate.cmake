# cmake -DBUILD=dir -P soundgate.cmake: every sound test that runs without
# the built program (label sound, not e2e) is started on a sound server that
# is not there. Under the test command (JUBILO_TEST_SESSION=1) it must fail;
# run by hand it must skip. So a test command whose server died cannot pass
# on skips, and a developer without one still gets a clean run.
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --show-only=json-v1 WORKING_DIRECTORY ${BUILD}
  OUTPUT_VARIABLE json RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ctest --show-only failed")
endif()

# Where no server listens: a socket path in a folder that does not exist.
set(gone "unix:${BUILD}/test-runtime/no-such-folder/native")
string(JSON count LENGTH "${json}" tests)
math(EXPR last "${count} - 1")
set(checked 0)
foreach(i RANGE ${last})
  string(JSON name GET "${json}" tests ${i} name)
  string(JSON program GET "${json}" tests ${i} command 0)
  string(JSON nprops LENGTH "${json}" tests ${i} properties)
  set(labels)
  set(env)
  math(EXPR plast "${nprops} - 1")
  foreach(j RANGE ${plast})
    string(JSON prop GET "${json}" tests ${i} properties ${j} name)
    if(prop STREQUAL "LABELS")
      string(JSON labels GET "${json}" tests ${i} properties ${j} value)
    elseif(prop STREQUAL "ENVIRONMENT")
      string(JSON nenv LENGTH "${json}" tests ${i} properties ${j} value)
      math(EXPR elast "${nenv} - 1")
      foreach(k RANGE ${elast})
        string(JSON entry GET "${json}" tests ${i} properties ${j} value ${k})
        list(APPEND env "${entry}")
      endforeach()
    endif()
  endforeach()
  if(NOT labels MATCHES "\"sound\"" OR labels MATCHES "\"e2e\"")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  set(run ${CMAKE_COMMAND} -E env ${env} PULSE_SERVER=${gone} JUBILO_SINK=jubilo_test)

  execute_process(COMMAND ${run} JUBILO_TEST_SESSION=1 ${program} -o -,txt
    OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc TIMEOUT 60)
  if(rc EQUAL 0 OR NOT out MATCHES "FAIL!  : [^\n]*initTestCase")
    message(SEND_ERROR "${name} under the test command without its sound server: exit ${rc}, not a failure\n${out}")
  endif()

  execute_process(COMMAND ${run} --unset=JUBILO_TEST_SESSION ${program} -o -,txt
    OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc TIMEOUT 60)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "SKIP   : [^\n]*initTestCase")
    message(SEND_ERROR "${name} by hand without a sound server: exit ${rc}, not a skip\n${out}")
  endif()
endforeach()
if(checked EQUAL 0)
  message(FATAL_ERROR "no sound test found")
endif()
message(STATUS "${checked} sound tests checked")
