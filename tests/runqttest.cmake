# SPDX-License-Identifier: MIT
# Runs a Qt Test suite for CTest so that a skip shows as one. Qt Test exits 0
# when a case was skipped, so the suite also writes its log to a file, read
# afterwards: a run that passed and skipped something prints the line that the
# test's SKIP_REGULAR_EXPRESSION looks for. A run that failed fails, whatever
# it skipped besides.
# usage: cmake -DSUITE=PROGRAM -DLOG=FILE [-DEMULATOR=RUNNER] -P runqttest.cmake
file(REMOVE "${LOG}")
execute_process(COMMAND ${EMULATOR} "${SUITE}" -o -,txt -o "${LOG},txt" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${SUITE}: exit status ${status}")
endif()
file(STRINGS "${LOG}" skipped REGEX "^SKIP   : ")
list(LENGTH skipped count)
if(count GREATER 0)
    message("qt-test-suite-skipped: ${count} case(s) skipped, none failed")
endif()
