// SPDX-License-Identifier: MIT

#ifndef JATL_ERROR_H
#define JATL_ERROR_H

// What jtagatlantic_get_error returns. The fixed type, int, is the one that
// the tool's own declaration of this enum gives it.
enum JATL_ERROR : int {
    JATL_NO_ERROR = 0,
    JATL_BAD_SETTING = 1,    // JTAG_UART, JTAG_UART_TIMEOUT_MS or link.conf not understood
    JATL_NO_BOARD = 2,       // the setting names no board ("none")
    JATL_CONNECT_FAILED = 3, // the board could not be reached
    JATL_TIMEOUT = 4,        // a connect, write or close waited the whole timeout for progress
    JATL_LINK_LOST = 5,      // the board went away (peer closed, device unplugged)
    JATL_BAD_ARGUMENT = 6    // a null handle, null bytes or an impossible count
};

#endif // JATL_ERROR_H
