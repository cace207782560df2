// SPDX-License-Identifier: MIT

#ifndef MY_JTAG_ATLANTIC_H
#define MY_JTAG_ATLANTIC_H

// The JTAG Atlantic library's types and the five functions the tool calls.
// The library exports them with C++ linkage: each export's decorated name
// carries exactly these parameter types, so they must not change.

struct JTAGATLANTIC; // one open link; only ever held by pointer

// The library's error codes. Their names and meanings are the library's own;
// the tool only prints their numbers.
enum JATL_ERROR : int;

// Both texts may be null. Returns null, with the last error set, when no link opens.
JTAGATLANTIC *jtagatlantic_open(const char *cable, int device, int instance, const char *application);
// 0 when the link is up and everything written has left the process.
int jtagatlantic_flush(JTAGATLANTIC *handle);
// -1 on failure, else the number of bytes taken (fewer than count after a timeout).
int jtagatlantic_write(JTAGATLANTIC *handle, const char *data, unsigned int count);
// The code of the last failure; stores a text about it, valid until the next failure.
JATL_ERROR jtagatlantic_get_error(const char **other_info);
void jtagatlantic_close(JTAGATLANTIC *handle);

#endif // MY_JTAG_ATLANTIC_H
