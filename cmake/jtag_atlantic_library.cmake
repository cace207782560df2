# SPDX-License-Identifier: MIT
# Which JTAG Atlantic library the tool links, on every platform, decided here
# alone: JtagAtlantic::Library is what the tool links, JtagAtlantic::Ours our
# library as any other caller links it (the tests), and our library is
# installed only when the tool links it. On Windows our DLL also carries the
# version resource by which setup tells it from the vendor's.
#
#   Unix, JTAG_ATLANTIC_LIBRARY given   that file (the vendor's libjtag_atlantic.so)
#   Unix                                ours
#   MSVC, JTAG_ATLANTIC_LIBRARY given   the vendor's import library, jtag_atlantic.lib
#   MSVC                                ours
#   MinGW                               ours, bound by the vendor's names
#
# On Windows, whichever it is, the tool imports the five functions from
# jtag_atlantic.dll by the names that MSVC gives them, which are the vendor's
# DLL's exports: so the vendor's file, put beside the tool in place of ours,
# is the whole installation step.
#
# Included by jtag_atlantic/CMakeLists.txt once our library's target exists.

# Writes the version resource of our DLL, for the version given, to `rc`.
function(jtag_atlantic_version_resource rc version)
    set(dll_version ${version})
    string(REGEX MATCHALL "[0-9]+" parts ${version})
    list(GET parts 0 dll_version_major)
    list(GET parts 1 dll_version_minor)
    list(GET parts 2 dll_version_patch)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/jtag_atlantic_version.rc.in ${rc} @ONLY)
endfunction()

if(JTAG_ATLANTIC_LIBRARY AND WIN32)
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
elseif(JTAG_ATLANTIC_LIBRARY)
    add_library(jtag_atlantic_given INTERFACE)
    target_link_libraries(jtag_atlantic_given INTERFACE "${JTAG_ATLANTIC_LIBRARY}")
endif()

if(WIN32)
    # Setup replaces a jtag_atlantic.dll only when it is ours, which it
    # tells by the version resource's ProductName, "JTAG UART Sender".
    jtag_atlantic_version_resource(${CMAKE_CURRENT_BINARY_DIR}/jtag_atlantic_version.rc ${PROJECT_VERSION})
    target_sources(jtag_atlantic PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/jtag_atlantic_version.rc)
endif()

if(MINGW)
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
    set(ours jtag_atlantic_decorated)
else()
    # Elsewhere a caller links our library itself: MSVC exports the five
    # functions by their decorated names already.
    set(ours jtag_atlantic)
endif()
add_library(JtagAtlantic::Ours ALIAS ${ours})

if(JTAG_ATLANTIC_LIBRARY)
    # Ours is built for the tests only, and not installed.
    add_library(JtagAtlantic::Library ALIAS jtag_atlantic_given)
else()
    add_library(JtagAtlantic::Library ALIAS ${ours})
    # On Unix in a folder of its own, which the tool finds through its run
    # path; on Windows beside the tool, where Windows looks first.
    install(TARGETS jtag_atlantic
        LIBRARY DESTINATION ${JTAG_PRIVATE_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
