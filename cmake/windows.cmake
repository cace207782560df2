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
