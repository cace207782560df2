# SPDX-License-Identifier: MIT
# Turns one manual page into roff with the full paths of a prefix in it. The
# build runs it (cmake -P) for the prefix configured, which checks the page;
# the install step includes it for the prefix that it installs into, which
# `cmake --install --prefix` may change, and installs that page.
#
# In: JTAG_PAGE_SCDOC, JTAG_PAGE_SOURCE (the .scd), JTAG_PAGE_PREFIX,
# JTAG_PAGE_VERSION, JTAG_PAGE_APP_ID; the folders as configured, relative
# to the prefix or absolute: JTAG_PAGE_BINDIR, JTAG_PAGE_DATADIR,
# JTAG_PAGE_PRIVATE_LIBDIR, JTAG_PAGE_MANDIR; JTAG_PAGE_LINK_LIBRARY, the
# link library's file name in the private folder, or the full path of the
# vendor's that the tool was built against. With JTAG_PAGE_OUTPUT, the roff file to write, it only
# writes that; without, it installs the page into the manual's folder.

# As GNUInstallDirs does: a folder is under the prefix unless absolute.
function(jtag_page_full_path var dir)
    if(IS_ABSOLUTE "${dir}")
        set(${var} "${dir}" PARENT_SCOPE)
    else()
        set(${var} "${JTAG_PAGE_PREFIX}/${dir}" PARENT_SCOPE)
    endif()
endfunction()

# The page's own variables live in this function, away from the install
# script's.
function(jtag_make_page output)
    set(PROJECT_VERSION "${JTAG_PAGE_VERSION}")
    set(JTAG_APP_ID "${JTAG_PAGE_APP_ID}")
    jtag_page_full_path(FULL_BINDIR "${JTAG_PAGE_BINDIR}")
    jtag_page_full_path(FULL_DATADIR "${JTAG_PAGE_DATADIR}")
    jtag_page_full_path(FULL_PRIVATE_LIBDIR "${JTAG_PAGE_PRIVATE_LIBDIR}")
    if(IS_ABSOLUTE "${JTAG_PAGE_LINK_LIBRARY}")
        set(FULL_LINK_LIBRARY "${JTAG_PAGE_LINK_LIBRARY}")
    else()
        set(FULL_LINK_LIBRARY "${FULL_PRIVATE_LIBDIR}/${JTAG_PAGE_LINK_LIBRARY}")
    endif()

    file(READ "${JTAG_PAGE_SOURCE}" text)
    string(CONFIGURE "${text}" text @ONLY)
    file(WRITE "${output}.configured" "${text}")
    # Through a scratch file, so that a failed run leaves no page behind.
    execute_process(COMMAND "${JTAG_PAGE_SCDOC}"
        INPUT_FILE "${output}.configured" OUTPUT_FILE "${output}.new"
        RESULT_VARIABLE status)
    file(REMOVE "${output}.configured")
    if(NOT status EQUAL 0)
        file(REMOVE "${output}.new")
        message(FATAL_ERROR "scdoc could not turn ${JTAG_PAGE_SOURCE} into roff: ${status}")
    endif()
    file(RENAME "${output}.new" "${output}")
endfunction()

get_filename_component(jtag_page_name "${JTAG_PAGE_SOURCE}" NAME_WLE)
if(DEFINED JTAG_PAGE_OUTPUT)
    jtag_make_page("${JTAG_PAGE_OUTPUT}")
else()
    # A scratch folder of its own: the build tree may belong to another user
    # than the one installing (sudo).
    if(DEFINED ENV{TMPDIR})
        set(jtag_page_scratch "$ENV{TMPDIR}")
    else()
        set(jtag_page_scratch /tmp)
    endif()
    string(RANDOM LENGTH 12 jtag_page_tag)
    set(jtag_page_scratch "${jtag_page_scratch}/jtag-uart-sender-page-${jtag_page_tag}")
    file(MAKE_DIRECTORY "${jtag_page_scratch}")
    jtag_make_page("${jtag_page_scratch}/${jtag_page_name}")
    jtag_page_full_path(jtag_page_mandir "${JTAG_PAGE_MANDIR}")
    # Here, not in a function, so that the install manifest lists the page.
    file(INSTALL "${jtag_page_scratch}/${jtag_page_name}" DESTINATION "${jtag_page_mandir}/man1"
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    file(REMOVE_RECURSE "${jtag_page_scratch}")
endif()
