// SPDX-License-Identifier: MIT

// The tool's start-up against a Qt hello window (hello_window), both started
// in turns in the same X server: the time from the start of the process to
// the X server's map of its window. ROUNDS starts each, after one start each
// that warms the caches; the verdict is on the median of each round's ratio,
// whose two starts share whatever else the machine was doing then.
//
// usage: bench_startup [ROUNDS]    (in an X server without a window manager;
//                                   default 21 rounds)

#include "benchsupport.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Waits until the X server maps a top-level window: without a window
// manager, a child of the root that is not a menu or a tool tip.
bool waitForMappedWindow(Display *display, std::chrono::milliseconds most)
{
    const Clock::time_point end = Clock::now() + most;
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && event.xmap.override_redirect == False)
                return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd x{ConnectionNumber(display), POLLIN, 0};
        ::poll(&x, 1, static_cast<int>(left.count()));
    }
}

// Milliseconds from the start of the program to its window's map, or -1
// when no window came within 20 s.
double startToMappedMs(Display *display, const char *path)
{
    const Clock::time_point begin = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ConnectionNumber(display));
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execl(path, path, static_cast<char *>(nullptr));
        ::_exit(127);
    }
    const bool mapped = waitForMappedWindow(display, std::chrono::seconds(20));
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    // Whatever the closed window left in the queue is not the next one's.
    XSync(display, True);
    return mapped ? ms : -1;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 21;
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "bench_startup: no X server (DISPLAY)\n");
        return 1;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // A link that opens at once, so that the start-up connection costs what
    // it costs with a board.
    ::setenv("JTAG_UART", "stdout", 1);

    const char *const programs[] = {TOOL_PATH, HELLO_PATH};
    std::vector<double> times[2];
    for (int round = -1; round < rounds; ++round) {
        // In turns, each first every other round.
        for (int i = 0; i < 2; ++i) {
            const int program = (round + i) % 2 == 0 ? 0 : 1;
            const double ms = startToMappedMs(display, programs[program]);
            if (ms < 0) {
                std::fprintf(stderr, "bench_startup: %s mapped no window within 20 s\n", programs[program]);
                return 1;
            }
            if (round >= 0)
                times[program].push_back(ms);
        }
    }
    XCloseDisplay(display);

    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round)
        ratios.push_back(times[0][round] / times[1][round]);
    std::printf("start-up to the mapped window, median of %d starts each\n", rounds);
    std::printf("  jtag-uart-sender    %10.1f ms\n", median(times[0]));
    std::printf("  Qt hello window     %10.1f ms\n", median(times[1]));
    const double ratio = median(ratios);
    return printVerdict("ratio of the times (tool / hello window)", ratio, "at most 1.15", ratio <= 1.15) ? 0 : 1;
}
