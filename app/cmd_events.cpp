// `orlundfey events`: steps the sequencer through the whole song without rendering
// and prints, for every tick call, the tick, the samples to the next event tick and
// the event stream handed to the synthesizer.
#include <cstdio>
#include <string>

#include "app/commands.h"
#include "app/song_source.h"
#include "player/player_object.h"

void addEventsCommand(CLI::App& app) {
  CLI::App* cmd = app.add_subcommand(
      "events",
      "Print the event streams of the song, one line per sequencer tick, at 44100 Hz.\n"
      "Each line is: <tick> <samples until the next event tick, or 'end'> <stream bytes in hex>.\n"
      "The last line sums it up: ticks <tick calls> samples <total samples> lengthMs <length>.");
  auto song = std::make_shared<std::string>();
  addSongArgument(cmd, *song);
  cmd->callback([song] {
    SongSource source;
    auto player = openSongOrThrow(*song, "events", source);
    Player& p = *player;
    rewindSong(p);
    uint32_t ticks = 0;
    uint32_t sum = 0;
    std::string line;
    char field[16];
    for (bool ended = false; !ended;) {
      ended = renderStep(p, nullptr, p.sequencer.samplesToNextEvent).ended;
      ++ticks;
      line = std::to_string(p.sequencer.now);
      if (!ended) {
        sum += p.sequencer.samplesToNextEvent;
        line += ' ' + std::to_string(p.sequencer.samplesToNextEvent);
      } else {
        line += " end";
      }
      for (uint32_t i = 0; i < p.sequencer.eventLength; ++i) {
        std::snprintf(field, sizeof field, " %02X", p.sequencer.eventBuffer[i]);
        line += field;
      }
      line += '\n';
      std::fputs(line.c_str(), stdout);
    }
    std::printf("ticks %u samples %u lengthMs %u\n", ticks, sum, p.transport.lengthMs);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      std::fprintf(stderr, "orlundfey: events: cannot write the output\n");
      throw CLI::RuntimeError(kExitOutputFailed);
    }
  });
}
