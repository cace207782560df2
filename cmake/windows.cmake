# SPDX-License-Identifier: MIT
# Windows only: how the tool reaches jtag_atlantic.dll, the programs' icon,
# and the folder that an installed tool needs (every DLL beside the .exe).
# Included by the top-level CMakeLists.txt after the subdirectories that
# define the targets, before the tests.

# The JTAG Atlantic library the tool links. Whichever it is, the tool imports
# the five functions from jtag_atlantic.dll by the names that MSVC gives them,
# which are the vendor's DLL's exports: so the vendor's file, put beside the
# tool in place of ours, is the whole installation step.
if(JTAG_ATLANTIC_LIBRARY)
    if(NOT MSVC)
        message(FATAL_ERROR "JTAG_ATLANTIC_LIBRARY: MSVC's jtag_atlantic.lib links only with MSVC. "
            "A MinGW build binds to the vendor's names by itself: leave JTAG_ATLANTIC_LIBRARY empty, "
            "and put the vendor's jtag_atlantic.dll beside the tool in place of ours.")
    endif()
    if(NOT JTAG_ATLANTIC_LIBRARY MATCHES "\\.lib$")
        message(FATAL_ERROR "JTAG_ATLANTIC_LIBRARY: name the import library, jtag_atlantic.lib, not the DLL")
    endif()
    # The DLL itself is found when the tool starts, beside it or on PATH.
    add_library(jtag_atlantic_given SHARED IMPORTED GLOBAL)
    set_target_properties(jtag_atlantic_given PROPERTIES IMPORTED_IMPLIB "${JTAG_ATLANTIC_LIBRARY}")
    add_library(JtagAtlantic::Library ALIAS jtag_atlantic_given)
    # Ours is built for the tests only.
    set(JTAG_ATLANTIC_OURS jtag_atlantic)
elseif(MSVC)
    # MSVC exports the five functions by their decorated names already.
    add_library(JtagAtlantic::Library ALIAS jtag_atlantic)
    set(JTAG_ATLANTIC_OURS jtag_atlantic)
else()
    # MinGW names C++ functions its own way (_Z17jtagatlantic_openPKciiS0_).
    # Our DLL exports only MSVC's names, each bound to our function by a
    # .def file, and nothing else: the export attribute is left empty.
    target_compile_definitions(jtag_atlantic PRIVATE "JTAG_ATLANTIC_API=")
    target_sources(jtag_atlantic PRIVATE ${CMAKE_CURRENT_LIST_DIR}/jtag_atlantic_dll.def)
    # Whatever calls the five functions links an import library that dlltool
    # makes from a .def file mapping each MinGW name to MSVC's.
    find_program(JTAG_DLLTOOL NAMES ${CMAKE_DLLTOOL} x86_64-w64-mingw32-dlltool dlltool)
    if(NOT JTAG_DLLTOOL)
        message(FATAL_ERROR "dlltool, which makes the import library of jtag_atlantic.dll, is missing "
            "(package binutils-mingw-w64-x86-64)")
    endif()
    set(import_def ${CMAKE_CURRENT_LIST_DIR}/jtag_atlantic_import.def)
    set(import_library ${PROJECT_BINARY_DIR}/libjtag_atlantic_decorated.a)
    add_custom_command(OUTPUT ${import_library}
        COMMAND ${JTAG_DLLTOOL} --input-def ${import_def} --output-lib ${import_library}
        DEPENDS ${import_def}
        VERBATIM)
    add_custom_target(jtag_atlantic_import_library DEPENDS ${import_library})
    add_library(jtag_atlantic_decorated SHARED IMPORTED GLOBAL)
    set_target_properties(jtag_atlantic_decorated PROPERTIES
        IMPORTED_IMPLIB ${import_library}
        IMPORTED_LOCATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/jtag_atlantic.dll)
    # Building a program that links it builds the import library and our DLL.
    add_dependencies(jtag_atlantic_decorated jtag_atlantic_import_library jtag_atlantic)
    add_library(JtagAtlantic::Library ALIAS jtag_atlantic_decorated)
    set(JTAG_ATLANTIC_OURS jtag_atlantic_decorated)
endif()
# The TCP transport is Winsock's.
target_link_libraries(jtag_atlantic PRIVATE ws2_32)
# Our DLL goes beside the tool, unless the vendor's was linked.
if(NOT JTAG_ATLANTIC_LIBRARY)
    install(TARGETS jtag_atlantic RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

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
