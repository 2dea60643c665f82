// Subcommands of the orlundfey command line. Each add function registers one
// subcommand; its callback reports failure by throwing CLI::RuntimeError(code).
#pragma once

#include <CLI/CLI.hpp>

void addEventsCommand(CLI::App& app);
void addRenderCommand(CLI::App& app);
void addInfoCommand(CLI::App& app);
void addPlayCommand(CLI::App& app);

// The player window: what `orlundfey` with no subcommand runs. Returns the exit code.
int runPlayerWindow();
