# Run by ctest before the tests: one test for each suite of ovrix_tests, which then runs in a process of its own
# (its tests share it), and one test for each test of the suites listed in OVRIX_PER_TEST_SUITES (those start real
# programs and labs, so they gain more from running side by side than from sharing a start-up). The list is read
# from the executable again whenever it is newer than the last list.
if(NOT EXISTS "${OVRIX_TEST_EXECUTABLE}")
    add_test(ovrix_tests_NOT_BUILT "${OVRIX_TEST_EXECUTABLE}")
    return()
endif()

if(NOT EXISTS "${OVRIX_SUITES_FILE}" OR "${OVRIX_TEST_EXECUTABLE}" IS_NEWER_THAN "${OVRIX_SUITES_FILE}")
    execute_process(COMMAND "${CMAKE_COMMAND}" -E env QT_QPA_PLATFORM=offscreen "${OVRIX_TEST_EXECUTABLE}"
                            --gtest_list_tests
                    OUTPUT_VARIABLE listing RESULT_VARIABLE result TIMEOUT 120)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "listing the tests of ${OVRIX_TEST_EXECUTABLE} failed: ${result}\n${listing}")
    endif()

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
            if(baseName IN_LIST OVRIX_PER_TEST_SUITES)
                set(perTest TRUE)
            else()
                set(perTest FALSE)
                string(APPEND script "add_test([=[${suite}]=] [=[${OVRIX_TEST_EXECUTABLE}]=] "
                                     "[=[--gtest_filter=${suite}.*]=])\n"
                                     "set_tests_properties([=[${suite}]=] PROPERTIES TIMEOUT 1800 "
                                     "ENVIRONMENT QT_QPA_PLATFORM=offscreen)\n")
            endif()
        elseif(perTest)
            string(STRIP "${line}" test)
            string(APPEND script "add_test([=[${suite}.${test}]=] [=[${OVRIX_TEST_EXECUTABLE}]=] "
                                 "[=[--gtest_filter=${suite}.${test}]=])\n"
                                 "set_tests_properties([=[${suite}.${test}]=] PROPERTIES "
                                 "SKIP_REGULAR_EXPRESSION [=[\\[  SKIPPED \\]]=] "
                                 "ENVIRONMENT QT_QPA_PLATFORM=offscreen)\n")
        endif()
    endforeach()
    file(WRITE "${OVRIX_SUITES_FILE}" "${script}")
endif()
include("${OVRIX_SUITES_FILE}")
