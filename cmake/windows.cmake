# SPDX-License-Identifier: MIT
# Windows only: the programs' icon, and the folder that an installed tool
# needs (every DLL beside the .exe). Which jtag_atlantic.dll the tool links
# is decided with the other platforms' choice, in jtag_atlantic_library.cmake.
# Included by the top-level CMakeLists.txt after the subdirectories that
# define the targets, before the tests.

# The icon: built into the tool for its windows, and, as an .ico, the .exe's
# own for Explorer, the Start menu and the installer. Both are rendered from
# the SVG when rsvg-convert (and icotool, for the .ico) are there, as they
# are on Debian; elsewhere the tool goes without.
find_program(RSVG_CONVERT rsvg-convert)
find_program(ICOTOOL icotool)
if(RSVG_CONVERT)
    add_library(app_icon OBJECT)
    target_link_libraries(app_icon PRIVATE ${QT}::Core)
    set(icon_dir ${PROJECT_BINARY_DIR}/icons)
    set(icon_pngs)
    foreach(size 16 32 48 64 128 256)
        set(png ${icon_dir}/${size}.png)
        add_custom_command(OUTPUT ${png}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${icon_dir}
            COMMAND ${RSVG_CONVERT} --width ${size} --height ${size} --output ${png}
                ${PROJECT_SOURCE_DIR}/packaging/${JTAG_APP_ID}.svg
            DEPENDS ${PROJECT_SOURCE_DIR}/packaging/${JTAG_APP_ID}.svg
            VERBATIM)
        list(APPEND icon_pngs ${png})
    endforeach()
    qt_add_resources(app_icon app_icon PREFIX /icons BASE ${icon_dir} FILES ${icon_pngs})
    if(ICOTOOL)
        set(JTAG_ICO ${icon_dir}/jtag-uart-sender.ico)
        add_custom_command(OUTPUT ${JTAG_ICO}
            COMMAND ${ICOTOOL} --create --output ${JTAG_ICO} ${icon_pngs}
            DEPENDS ${icon_pngs}
            VERBATIM)
        add_custom_target(app_ico DEPENDS ${JTAG_ICO})
        set(icon_rc ${PROJECT_BINARY_DIR}/jtag-uart-sender.rc)
        file(WRITE ${icon_rc} "IDI_ICON1 ICON \"${JTAG_ICO}\"\n")
        target_sources(jtag-uart-sender PRIVATE ${icon_rc})
        add_dependencies(jtag-uart-sender app_ico)
        install(FILES ${JTAG_ICO} DESTINATION ${CMAKE_INSTALL_BINDIR})
    else()
        message(STATUS "icotool not found (package icoutils): the .exe goes without its icon")
    endif()
else()
    message(STATUS "rsvg-convert not found (package librsvg2-bin): the tool goes without its icon")
    add_library(app_icon INTERFACE)
endif()

# Everything the installed programs load, beside them: Qt's DLLs, the
# platform plugin and the style, and the compiler's runtime. A build whose
# Qt is installed system-wide (as by its own installer) can turn this off.
option(JTAG_INSTALL_RUNTIME "Install Qt's DLLs and plugins, and the compiler's runtime DLLs, beside the programs" ON)
if(JTAG_INSTALL_RUNTIME)
    foreach(module Core Gui Widgets Network SerialPort)
        install(FILES $<TARGET_FILE:${QT}::${module}> DESTINATION ${CMAKE_INSTALL_BINDIR})
    endforeach()
    install(FILES $<TARGET_FILE:${QT}::QWindowsIntegrationPlugin> DESTINATION ${CMAKE_INSTALL_BINDIR}/platforms)
    if(TARGET ${QT}::QWindowsVistaStylePlugin)
        install(FILES $<TARGET_FILE:${QT}::QWindowsVistaStylePlugin> DESTINATION ${CMAKE_INSTALL_BINDIR}/styles)
    endif()
    if(MINGW)
        foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
            execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                OUTPUT_VARIABLE dll_path OUTPUT_STRIP_TRAILING_WHITESPACE)
            if(NOT IS_ABSOLUTE "${dll_path}" OR NOT EXISTS "${dll_path}")
                message(FATAL_ERROR "${dll}, which MinGW programs load, is not where the compiler says")
            endif()
            get_filename_component(dll_path "${dll_path}" REALPATH)
            install(FILES ${dll_path} DESTINATION ${CMAKE_INSTALL_BINDIR})
        endforeach()
    endif()
endif()

# guide.txt, the installed folder's guide (also in the Start menu), from
# packaging/windows/guide.txt.in, with the error codes' table taken from the
# manual page, so that the table is written once. With Windows' line ends,
# for every Notepad.
set(man_page ${PROJECT_SOURCE_DIR}/docs/jtag-uart-sender.1.scd)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${man_page})
file(READ ${man_page} page)
string(FIND "${page}" "\n# ERROR CODES\n" start)
if(start LESS 0)
    message(FATAL_ERROR "${man_page} has no section ERROR CODES, from which the Windows guide takes its table")
endif()
math(EXPR start "${start} + 1")
string(SUBSTRING "${page}" ${start} -1 section)
string(FIND "${section}" "\n# " end)
string(SUBSTRING "${section}" 0 ${end} section)
# A list's separator and brackets could not stand in its items.
string(REPLACE ";" "<semicolon>" section "${section}")
string(REPLACE "[" "<open>" section "${section}")
string(REPLACE "]" "<close>" section "${section}")
# scdoc's table rows: "[[ *CODE*" or "|  *CODE*", then ":< MEANING".
string(REGEX MATCHALL "\\*[0-9]+\\*\n:< [^\n]*" rows "${section}")
if(NOT rows)
    message(FATAL_ERROR "${man_page}: no table rows in its section ERROR CODES")
endif()
set(JTAG_ERROR_CODES "")
foreach(row IN LISTS rows)
    string(REGEX REPLACE "^\\*([0-9]+)\\*\n:< (.*)$" "  \\1  \\2\n" row "${row}")
    string(APPEND JTAG_ERROR_CODES "${row}")
endforeach()
# What follows the table, up to the next section.
string(REGEX REPLACE ".*\n:< [^\n]*\n" "" after_table "${section}")
string(STRIP "${after_table}" after_table)
string(APPEND JTAG_ERROR_CODES "\n${after_table}")
# scdoc's markup: *bold* and _underlined_ words become plain.
string(REPLACE "*" "" JTAG_ERROR_CODES "${JTAG_ERROR_CODES}")
string(REGEX REPLACE "(^|[^A-Za-z0-9])_([^_\n]+)_([^A-Za-z0-9]|$)" "\\1\\2\\3" JTAG_ERROR_CODES "${JTAG_ERROR_CODES}")
string(REPLACE "<semicolon>" ";" JTAG_ERROR_CODES "${JTAG_ERROR_CODES}")
string(REPLACE "<open>" "[" JTAG_ERROR_CODES "${JTAG_ERROR_CODES}")
string(REPLACE "<close>" "]" JTAG_ERROR_CODES "${JTAG_ERROR_CODES}")
# NEWLINE_STYLE changes the template's line ends, not those of the values.
string(REPLACE "\n" "\r\n" JTAG_ERROR_CODES "${JTAG_ERROR_CODES}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/guide.txt.in ${PROJECT_BINARY_DIR}/guide.txt
    @ONLY NEWLINE_STYLE WIN32)
install(FILES ${PROJECT_BINARY_DIR}/guide.txt DESTINATION ${CMAKE_INSTALL_BINDIR})
