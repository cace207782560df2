// SPDX-License-Identifier: MIT

#ifndef MY_JTAG_ATLANTIC_H
#define MY_JTAG_ATLANTIC_H

// The JTAG Atlantic library's types and the five functions the tool calls.
// The library exports them with C++ linkage: each export's decorated name
// carries exactly these parameter types, so they must not change.

// Our library defines JTAG_ATLANTIC_API as its export attribute before it
// includes this header; everyone else, the tool included, sees plain
// declarations. A plain declaration is all a call into a shared library needs
// with GCC, Clang and MSVC alike (on Windows the import library supplies a
// stub for each function; dllimport matters only for data), so this header
// serves the vendor's library as well as ours.
#ifndef JTAG_ATLANTIC_API
#define JTAG_ATLANTIC_API
#endif

struct JTAGATLANTIC; // one open link; only ever held by pointer

// The library's error codes. Their names and meanings are the library's own;
// the tool only prints their numbers.
enum JATL_ERROR : int;

// Both texts may be null. Returns null, with the last error set, when no link opens.
JTAG_ATLANTIC_API JTAGATLANTIC *jtagatlantic_open(const char *cable, int device, int instance, const char *application);
// 0 when the link is up and everything written has left the process.
JTAG_ATLANTIC_API int jtagatlantic_flush(JTAGATLANTIC *handle);
// -1 on failure, else the number of bytes taken (fewer than count after a timeout).
JTAG_ATLANTIC_API int jtagatlantic_write(JTAGATLANTIC *handle, const char *data, unsigned int count);
// The code of the last failure; stores a text about it, valid until the next failure.
JTAG_ATLANTIC_API JATL_ERROR jtagatlantic_get_error(const char **other_info);
JTAG_ATLANTIC_API void jtagatlantic_close(JTAGATLANTIC *handle);

#endif // MY_JTAG_ATLANTIC_H
