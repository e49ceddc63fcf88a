# Run after a test executable is built: lists its suites and writes one CTest
# test per suite into OUT, each running that suite alone in its own process.
# Inputs: EXE, OUT, LABEL, WORKDIR. Tests are named <executable>.<suite>, as
# two executables can hold suites of one name.
execute_process(COMMAND "${EXE}" --gtest_list_tests
  OUTPUT_VARIABLE listing RESULT_VARIABLE result WORKING_DIRECTORY "${WORKDIR}" TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${result}):\n${listing}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
get_filename_component(exename "${EXE}" NAME)
# Mesa's software renderer compiles each shader with LLVM, over a second of
# processor time at every start of the program under the sanitizers; its
# cache would live in each run's scratch home, empty at every start. One
# cache beside the test executables serves every suite and every program
# they start after the first.
get_filename_component(exedir "${EXE}" DIRECTORY)
set(shadercache "${exedir}/shadercache")
set(script "")
foreach(line IN LISTS lines)
  # Suite lines start in the first column and end with a dot; typed and
  # parameterised suites carry a comment after it.
  if(line MATCHES "^([A-Za-z0-9_/]+)\\.")
    set(suite "${CMAKE_MATCH_1}")
    set(name "${exename}.${suite}")
    string(APPEND script
      "add_test([=[${name}]=] [==[${EXE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([=[${name}]=] PROPERTIES LABELS [=[${LABEL}]=] WORKING_DIRECTORY [==[${WORKDIR}]==]\n"
      # The program asks its update server at every start: in tests that
      # request goes to a closed local port (refused at once), never out to
      # the real host; the tests' own servers on this machine are reached
      # directly.
      "  ENVIRONMENT [=[http_proxy=http://127.0.0.1:9;https_proxy=http://127.0.0.1:9;no_proxy=127.0.0.1,localhost;"
      "MESA_SHADER_CACHE_DIR=${shadercache}]=])\n")
    # A fresh build has no timings of earlier runs: the real-window suites,
    # the longest by far, are started first, so that none of them begins
    # last and runs on alone after the short ones are done. Each holds a
    # slot of the "gl" resource, which scripts/test.sh makes half as many as
    # CTest's own: a real run is the program, its software renderer's
    # threads and an X server, and on two cores four of them at once made
    # single frames last longer than the runs' bounds. A real run waits for
    # its frames about half its time, so the plain suites take the other
    # slots meanwhile (when each real run took two slots, the processors
    # idled through those waits).
    if(LABEL STREQUAL "gl")
      string(APPEND script "set_tests_properties([=[${name}]=] PROPERTIES COST 1000 RESOURCE_GROUPS gl:1)\n")
    endif()
    # A disabled suite would run nothing and pass: CTest lists it as disabled.
    if(suite MATCHES "^DISABLED_")
      string(APPEND script "set_tests_properties([=[${name}]=] PROPERTIES DISABLED TRUE)\n")
    endif()
  endif()
endforeach()
file(WRITE "${OUT}" "${script}")
