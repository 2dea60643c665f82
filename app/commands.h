// Commands of the orlundfey command line. Each add function registers one command;
// its callback reports failure by throwing CLI::RuntimeError(code) after printing
// why. The exit codes are listed once here and once in the README's table.
#pragma once

#include <cstdint>

#include <CLI/CLI.hpp>

constexpr int kExitOutputFailed = 1;  // a file or standard output could not be written
constexpr int kExitUsage = 2;         // bad command line, unreadable or invalid song, position past the end
constexpr int kExitNoDevice = 3;      // play: no sound device
// Ended by a signal: 128 + its number (129 SIGHUP, 130 SIGINT, 143 SIGTERM).

void addEventsCommand(CLI::App& app);
void addRenderCommand(CLI::App& app);
void addInfoCommand(CLI::App& app);
void addPlayCommand(CLI::App& app);

// --seed S, shared by the commands that render: fixes the clock that seeds the
// sample-and-hold LFOs. Applied when the command runs, through the returned option's
// count.
CLI::Option* addSeedOption(CLI::App* command, uint32_t& seed);

// The player window: what `orlundfey` with no command runs. Returns the exit code.
int runPlayerWindow();
