# Run by ctest before the tests: one test for each suite of ovrix_tests, which then runs in a process of its own
# (its tests share it), and one test for each test of the suites defined below OVRIX_INTEGRATION_DIR (those start
# real programs and labs, so they gain more from running side by side than from sharing a start-up). The list is
# made again whenever the executable or this script is newer than the last one.
if(NOT EXISTS "${OVRIX_TEST_EXECUTABLE}")
    add_test(ovrix_tests_NOT_BUILT "${OVRIX_TEST_EXECUTABLE}")
    return()
endif()

if(NOT EXISTS "${OVRIX_SUITES_FILE}" OR "${OVRIX_TEST_EXECUTABLE}" IS_NEWER_THAN "${OVRIX_SUITES_FILE}"
   OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${OVRIX_SUITES_FILE}")
    set(ENV{QT_QPA_PLATFORM} offscreen)
    execute_process(COMMAND "${OVRIX_TEST_EXECUTABLE}" --gtest_list_tests OUTPUT_VARIABLE listing
                    RESULT_VARIABLE result TIMEOUT 120)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "listing the tests of ${OVRIX_TEST_EXECUTABLE} failed: ${result}\n${listing}")
    endif()

    # The integration suites by their definitions; a parameterised suite's name in the listing has a prefix.
    set(perTestSuites "")
    file(GLOB_RECURSE integrationSources "${OVRIX_INTEGRATION_DIR}/*.cpp")
    foreach(source IN LISTS integrationSources)
        file(STRINGS "${source}" definitions REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\(")
        foreach(definition IN LISTS definitions)
            string(REGEX REPLACE "^[A-Z_]+\\( *([A-Za-z0-9_]+).*" "\\1" definedSuite "${definition}")
            list(APPEND perTestSuites "${definedSuite}")
        endforeach()
    endforeach()

    set(script "")
    set(suite "")
    set(perTest FALSE)
    string(REPLACE ";" "\\;" listing "${listing}")
    string(REPLACE "\n" ";" lines "${listing}")
    foreach(line IN LISTS lines)
        string(REGEX REPLACE " *#.*" "" line "${line}")
        if(line STREQUAL "")
            continue()
        endif()
        if(NOT line MATCHES "^ ")
            string(REGEX REPLACE "\\.$" "" suite "${line}")
            string(REGEX REPLACE ".*/" "" baseName "${suite}")
            list(FIND perTestSuites "${baseName}" perTestIndex)
            if(NOT perTestIndex EQUAL -1)
                set(perTest TRUE)
            else()
                set(perTest FALSE)
                string(APPEND script "add_test([=[${suite}]=] [=[${OVRIX_TEST_REAPER}]=] [=[${OVRIX_TEST_EXECUTABLE}]=] "
                                     "[=[--gtest_filter=${suite}.*]=])\n"
                                     "set_tests_properties([=[${suite}]=] PROPERTIES TIMEOUT 1800 "
                                     "ENVIRONMENT QT_QPA_PLATFORM=offscreen)\n")
            endif()
        elseif(perTest)
            string(STRIP "${line}" test)
            string(APPEND script "add_test([=[${suite}.${test}]=] [=[${OVRIX_TEST_REAPER}]=] [=[${OVRIX_TEST_EXECUTABLE}]=] "
                                 "[=[--gtest_filter=${suite}.${test}]=])\n"
                                 "set_tests_properties([=[${suite}.${test}]=] PROPERTIES "
                                 "SKIP_REGULAR_EXPRESSION [=[\\[  SKIPPED \\]]=] "
                                 "ENVIRONMENT QT_QPA_PLATFORM=offscreen)\n")
            # Passes alone and beside its own suite, but in the whole parallel suite the uploader's connection to
            # the cache never reaches it: it runs alone until the cause is found.
            if("${suite}.${test}" STREQUAL
               "PeerCacheRunTest.AScriptedQueryOpensACacheConnectionOnlyForASharedFileAndACachesPort")
                string(APPEND script "set_tests_properties([=[${suite}.${test}]=] PROPERTIES RUN_SERIAL TRUE)\n")
            endif()
            if(test MATCHES "^DISABLED_")
                string(APPEND script "set_tests_properties([=[${suite}.${test}]=] PROPERTIES DISABLED TRUE)\n")
            endif()
        endif()
    endforeach()
    file(WRITE "${OVRIX_SUITES_FILE}" "${script}")
endif()
include("${OVRIX_SUITES_FILE}")
