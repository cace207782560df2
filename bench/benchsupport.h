// SPDX-License-Identifier: MIT

#ifndef BENCHSUPPORT_H
#define BENCHSUPPORT_H

#include <QString>

#include <cstdio>
#include <fstream>
#include <string>

class MainWindow;

// Writes a coefficients file of `lines` lines: one comment in ten, the rest
// coefficients such as -12345.125.
inline void writeCoefficients(const QString &path, long long lines)
{
    std::FILE *file = std::fopen(path.toLocal8Bit().constData(), "w");
    for (long long i = 0; i < lines; ++i) {
        if (i % 10 == 0)
            std::fprintf(file, "# block %lld\n", i / 10);
        else
            std::fprintf(file, "-%lld.%03lld\n", 10000 + i % 90000, i % 1000);
    }
    std::fclose(file);
}

// The baseline: what any program that sends a file line by line must do,
// written plainly with the standard library.
template<typename Send>
long long sendWithGetline(const QString &path, Send send)
{
    std::ifstream in(path.toLocal8Bit().constData());
    std::string line;
    long long sent = 0;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '#')
            continue;
        line += '\n';
        send(line);
        ++sent;
    }
    return sent;
}

// Prints a figure beside its target and whether it meets it; returns that.
inline bool printVerdict(const char *what, double figure, const char *target, bool met)
{
    std::printf("  %-44s %10.3f   target %-14s %s\n", what, figure, target, met ? "pass" : "FAIL");
    return met;
}

// Prints the lines per second of what is measured (by default the window's
// transfer) and of its baseline, and the ratio of their times against the
// most that it may be.
inline bool printComparison(long long lines, double measuredSeconds, const char *baseline, double baselineSeconds,
                            double mostRatio, const char *measured = "window")
{
    std::printf("  %-19s %10.0f lines/s\n", (std::string(measured) + " transfer").c_str(), lines / measuredSeconds);
    std::printf("  %-19s %10.0f lines/s\n", baseline, lines / baselineSeconds);
    char target[32];
    std::snprintf(target, sizeof target, "at most %.1f", mostRatio);
    char what[64];
    std::snprintf(what, sizeof what, "ratio of the times (%s / baseline)", measured);
    const double ratio = measuredSeconds / baselineSeconds;
    return printVerdict(what, ratio, target, ratio <= mostRatio);
}

// Runs the window's own transfer of `path`, as "Executer" does.
void runWindowTransfer(MainWindow &window, const QString &path);

#endif // BENCHSUPPORT_H
