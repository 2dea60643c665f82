// `orlundfey info`: what a song image holds, as the player reads it.
#include <cstdio>
#include <string>

#include "app/commands.h"
#include "app/song_source.h"
#include "player/player_object.h"

namespace {

// Only appends an "s", so the noun must have a regular plural: 1 gives "1 note", 0 gives "0
// notes".
std::string count(uint32_t n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// The rate must not be zero. 5512500 samples at 44100 Hz are 125 seconds, so two whole minutes are
// split off and the text is "2:05.000"; the width of six counts the point and keeps the seconds at
// two leading digits.
std::string duration(uint32_t samples, uint32_t rate) {
  const double seconds = static_cast<double>(samples) / rate;
  const int minutes = static_cast<int>(seconds / 60);
  char text[32];
  std::snprintf(text, sizeof text, "%d:%06.3f", minutes, seconds - 60.0 * minutes);
  return text;
}

// A text as a quoted C-like string, so control bytes stay visible.
std::string quotedText(const char* text) {
  std::string out = "\"";
  // The bytes are read as unsigned because plain char may be signed: 0xE9 would then be negative
  // and the range tests below would misjudge it. The text must end in a zero byte.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if (*p == '"' || *p == '\\') {
      out += '\\';
      out += static_cast<char>(*p);
    } else if (*p < 0x20 || *p >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", *p);
      out += hex;
    } else {
      out += static_cast<char>(*p);
    }
  }
  return out + "\"";
}

// Takes the lengths and the end tick from the state that opening the song left in the player, so
// it has to run before anything moves the sequencer again.
void printInfo(const SongSource& source, const Player& p) {
  const LoadedSong& s = p.song;
  const char* from = source.kind == SongKind::kText   ? ", compiled from song text"
                     : source.kind == SongKind::kMidi ? ", compiled from a MIDI file"
                                                      : "";
  std::printf("Song: %s (%zu bytes%s)\n", source.name.c_str(), source.size, from);
  std::printf("Time division: %u ticks per quarter note\n", s.timeDivision);
  std::printf("Tempo entries: %u%s\n", s.tempoCount, s.tempoCount ? "" : " (120 quarter notes per minute throughout)");
  uint32_t tick = 0;
  const uint32_t n = s.tempoCount;
  for (uint32_t i = 0; i < n; ++i) {
    // The tempo track is stored by columns, ten bytes per entry: three columns of n bytes for the
    // tick delta, n four-byte tempos from 3n, then three single-byte columns from 7n. With n = 2,
    // entry 1 has its delta in bytes 1, 3 and 5 and its tempo at byte 10.
    const uint8_t* t = s.tempoTrack;
    // Entries hold the distance from the previous one, low byte first, so the sum gives the
    // absolute tick. Bytes 80, 01, 00 in hex add 384 ticks.
    tick += t[i] | t[n + i] << 8 | t[2 * n + i] << 16;
    const uint32_t us = imageU32(t + 3 * n + 4 * i);
    // 500000 microseconds print as 120.000 per minute; a tempo of zero prints 0.000 instead of
    // being divided by.
    std::printf("  tick %u: %u microseconds per quarter note (%.3f per minute), time signature %u/%u, %u 32nds per "
                "quarter\n",
                tick, us, us ? 60e6 / us : 0.0, t[7 * n + i], t[8 * n + i], t[9 * n + i]);
  }
  // The song ends at its last event; measuring the song left the sequencer there.
  const uint32_t endTick = p.sequencer.now == kNothingPending ? 0 : p.sequencer.now;  // a song without events ends at once
  std::printf("Length: %u ticks; %u samples at %u Hz (%s); lengthMs %u; %u sequencer ticks\n", endTick,
              p.transport.lengthSamples, p.transport.sampleRate,
              duration(p.transport.lengthSamples, p.transport.sampleRate).c_str(), p.transport.lengthMs,
              p.transport.tickCount);
  // The stored field is only compared here. The lengths printed above come from the player's own
  // run through the song, so a differing field does not change them.
  if (s.lengthTicks != endTick) {
    std::printf("  the image's length field says %u ticks, but the song ends at its last event%s\n", s.lengthTicks,
                s.lengthTicks > endTick ? "" : " not beyond it");
  }

  std::printf("Channels:\n");
  int silent = 0;
  for (int c = 0; c < 16; ++c) {
    const ChannelTrack& t = s.channels[c];
    if (t.noteCount == 0) {
      ++silent;
      continue;
    }
    std::string line = count(t.noteCount, "note");
    if (t.programCount) line += ", " + count(t.programCount, "program change");
    if (t.bendCount) line += ", " + count(t.bendCount, "pitch bend");
    for (int k = 0; k < 7; ++k) {
      const std::string what = "controller " + std::to_string(k + 1) + " value";
      if (t.controllerCount[k]) line += ", " + count(t.controllerCount[k], what.c_str());
    }
    // Channels are shown as 1 to 16, the same numbers that --mute and --solo of the render command
    // take.
    std::printf("  %2d: %s\n", c + 1, line.c_str());
  }
  if (silent) std::printf("  %d channel%s without events\n", silent, silent == 1 ? "" : "s");

  std::printf("Global parameters: %u bytes\n", s.globalParamsSize);

  // The bank stores no count: the offset table is taken to end where the first patch begins.
  const uint32_t bankSize = s.patchBankSize;
  // The first offset doubles as the size of the table in bytes: 512 means 128 four-byte entries. A
  // bank too short to hold one offset counts as having no patches.
  const uint32_t tableEnd = bankSize >= 4 ? imageU32(s.patchBank) : 0;
  // A first offset beyond the bank is replaced by the bank's size, which keeps the table reads
  // below inside the bank.
  const uint32_t programs = tableEnd <= bankSize ? tableEnd / 4 : bankSize / 4;
  std::printf("Patch bank: %u bytes, %u patches\n", bankSize, programs);
  // Program changes reach programs 0..127 only.
  for (uint32_t i = 0; i < programs && i < orl::kPatchPrograms; ++i) {
    const uint32_t offset = imageU32(s.patchBank + 4 * i);
    // The sum is made in 64 bits, since an offset near the top of the 32-bit range would otherwise
    // wrap to a small number and pass. The test must come before the bytes at this offset are
    // read.
    if (static_cast<uint64_t>(offset) + orl::kPatchHeaderBytes > bankSize) {
      std::printf("  program %u: offset %u, outside the bank\n", i, offset);
      continue;
    }
    const uint32_t routes = s.patchBank[offset + orl::kPatchRouteCountByte];
    // The size is worked out from the route count, as a fixed header plus one record per route. A
    // patch that runs past the bank is still listed, with a note.
    const uint64_t bytes = orl::kPatchHeaderBytes + uint64_t{orl::kPatchRouteBytes} * routes;
    std::printf("  program %u: offset %u, %llu bytes%s, %s, polyphony %u\n", i, offset,
                static_cast<unsigned long long>(bytes), offset + bytes > bankSize ? " (beyond the bank)" : "",
                count(routes, "route").c_str(), s.patchBank[offset + orl::kPatchPolyphonyByte]);
  }

  if (s.speechBlock == nullptr) {
    std::printf("Speech texts: none (every speech slot says a single space)\n");
  } else {
    // This local hides the count() function for the rest of the branch.
    const uint32_t count = imageU32(s.speechBlock);
    std::printf("Speech texts: %u (block of %u bytes)\n", count, s.speechBlockSize);
    for (uint32_t i = 0; i < count; ++i) std::printf("  %u: %s\n", i, quotedText(s.speechTexts[i]).c_str());
  }
}

}  // namespace

void addInfoCommand(CLI::App& app) {
  CLI::App* cmd = app.add_subcommand(
      "info",
      "Describe the song: time division, tempo entries, length in ticks, samples and\n"
      "milliseconds, the events each channel carries, the patches and the speech texts.");
  // The string is shared with the callback because parsing, which fills it and then runs the
  // callback, happens after this function has returned.
  auto song = std::make_shared<std::string>();
  addSongArgument(cmd, *song);
  cmd->callback([song] {
    SongSource source;
    auto player = openSongOrThrow(*song, "info", source);
    printInfo(source, *player);
  });
}
