// Loudness of a song image, for the MIDI import's mix: renders a few seconds at eight
// places spread over the song and measures them as a loudness meter would (K-weighted
// mean square in 400 ms blocks, gated at -70 and at 10 below the ungated mean), in LUFS.
// Renders about 30 seconds in all; returns -inf for a silent song or an image the player
// cannot open. The second measure is the ring-out after the last event, for the length.
#pragma once

#include <cstdint>
#include <vector>

double sampledLoudness(const std::vector<uint8_t>& image);

// The true peak (4x oversampled) of the same eight places, in dBFS: what a song's mix
// reaches between samples as well as on them. -inf for silence.
double sampledTruePeak(const std::vector<uint8_t>& image);

// Seconds from the song's end (its last event) until its output, times `gain`, stays
// below -60 dBFS; at most `limit`. Renders the last two seconds and the ring-out.
double ringOutSeconds(const std::vector<uint8_t>& image, double gain, double limit);
