// Options that several commands share, so that each is named and explained the same
// way everywhere: the song argument (see song_source.h), --seed S, and positions and
// durations in the forms of position.h.
#pragma once

#include <cstdint>
#include <string>

#include <CLI/CLI.hpp>

// An option that takes a position ("90000", "90s", "1:30", "1:30.5") into ms. A bad
// value is a usage error naming the option.
CLI::Option* addPositionOption(CLI::App* command, const std::string& name, int32_t& ms, const std::string& help);

// --tail SECONDS: ring-out after the song's last event, 0 to 600 seconds, into frames
// at 44100 Hz.
CLI::Option* addTailOption(CLI::App* command, uint32_t& frames, const std::string& help);
