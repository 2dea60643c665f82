// `orlundfey render`: the song into a 16-bit stereo WAV file, exactly as the window's
// Render Wave button does, optionally also as raw float32 frames before conversion.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/commands.h"
#include "app/options.h"
#include "app/progress_line.h"
#include "app/song_source.h"
#include "platform/file_identity.h"
#include "platform/terminal.h"
#include "player/player_object.h"
#include "player/worker_pool.h"

namespace {

using Clock = std::chrono::steady_clock;

// The progress callback is a plain function: its state lives here.
struct ProgressBar {
  // Set just before rendering; the elapsed time and the speed are measured from here.
  Clock::time_point start;
  Clock::time_point lastDraw;
  // Includes the tail, so that the fraction times this value is the sound rendered so far.
  double songSeconds = 0.0;
  // Tells runRender whether a line is on the terminal that must be wiped before it prints its
  // result.
  bool drawn = false;
  int columns = 80;
} gBar;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Drops the fraction instead of rounding: 75.9 seconds give "1:15".
std::string clockText(double seconds) {
  char text[32];
  const int whole = static_cast<int>(seconds);
  std::snprintf(text, sizeof text, "%d:%02d", whole / 60, whole % 60);
  return text;
}

int drawProgress(float fraction) {
  const Clock::time_point now = Clock::now();
  // Draws at most about ten times a second, however often the renderer calls. The first call and a
  // completed fraction pass, so the bar appears at once and can reach its end.
  if (gBar.drawn && now - gBar.lastDraw < std::chrono::milliseconds(100) && fraction < 1.0f) return 0;
  gBar.lastDraw = now;
  gBar.drawn = true;
  const double shown = fraction < 0.0f ? 0.0 : fraction > 1.0f ? 1.0 : fraction;
  const double elapsed = secondsSince(gBar.start);
  char percent[16];
  // Truncated, so 0.999 still shows 99% and 100% appears only when the fraction is complete.
  std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(shown * 100.0));
  char speed[48] = "";
  // Left out during the first 0.05 seconds, when dividing by so short a time gives a wild figure.
  // Half of a 180 second song after 3 seconds is 30.0x.
  if (elapsed > 0.05) std::snprintf(speed, sizeof speed, "  %.1fx real time", shown * gBar.songSeconds / elapsed);
  // The carriage return overwrites the previous line and the escape sequence clears what a longer
  // one left behind. It goes to standard error because standard output may be carrying the WAV
  // data.
  std::fputs(("\r" + progressLine(shown, percent, clockText(elapsed), speed, gBar.columns) + "\033[K").c_str(), stderr);
  std::fflush(stderr);
  return 0;
}

// The leading colons are needed: without them the name would find this overload again, turn the
// pointers back into strings and recurse without end.
bool sameFile(const std::string& a, const std::string& b) { return ::sameFile(a.c_str(), b.c_str()); }

// Channels are numbered 1..16 on the command line, bit c-1 in the mask. Without
// either list nothing is silenced, so the render is the song's own.
uint16_t silencedChannels(const std::vector<int>& mute, const std::vector<int>& solo) {
  uint16_t silenced = 0;
  // Solo first silences all 16 channels and then clears the bits of those listed. Mute is applied
  // last and therefore wins: solo 1,2 with mute 2 goes from FFFF to FFFC to FFFE, leaving channel
  // 1. Repeated numbers change nothing. Numbers must be 1 to 16, which the option checks ensure,
  // or the shifts would leave the mask.
  if (!solo.empty()) {
    silenced = 0xFFFF;
    for (int c : solo) silenced = static_cast<uint16_t>(silenced & ~(1u << (c - 1)));
  }
  for (int c : mute) silenced = static_cast<uint16_t>(silenced | 1u << (c - 1));
  return silenced;
}

struct RenderOptions {
  std::string song;
  std::string output;  // empty: beside the song, or the window's file name for the built-in song
  // Empty when no raw file is wanted.
  std::string floatOutput;
  uint32_t seed = 0;
  // Already converted from seconds to frames at 44100 Hz by the option.
  uint32_t tailFrames = 0;
  std::vector<int> mute;
  std::vector<int> solo;
  int threads = 0;  // 0: one per core
  bool dry = false;
};

// Settles names, seed, channels and threads before rendering starts, since renderToWave works from
// the state set on the player here. Failures leave by exception, with the message already printed.
void runRender(const RenderOptions& o, bool seedGiven) {
  const std::string output = o.output.empty() ? defaultWaveName(o.song) : o.output;
  // Throws, so the code after a call to it runs only when the check passed.
  auto usage = [](const std::string& message) {
    std::fprintf(stderr, "orlundfey: render: %s\n", message.c_str());
    throw CLI::RuntimeError(kExitUsage);
  };
  // This also covers '-' given for both, which would mix the two streams on standard output.
  if (!o.floatOutput.empty() && o.floatOutput == output)
    usage("--float and --output name the same file '" + output + "'");
  if ((output == "-" || o.floatOutput == "-") && isatty(STDOUT_FILENO))
    usage("standard output is a terminal: redirect it (orlundfey render -o - > song.wav) or pipe it");
  // The song is read first: a file that is no song is reported as that, not as one the
  // output would overwrite.
  SongSource source;
  auto player = openSongOrThrow(o.song, "render", source, 44100, o.dry);
  // The built-in song has no file that could be overwritten, hence the test for an empty name.
  // Both outputs are compared with the song.
  if (!o.song.empty() && (sameFile(o.song, output) || sameFile(o.song, o.floatOutput)))
    usage("the output would overwrite the song '" + o.song + "': choose another name with -o");
  // The flag tells --seed 0 from no seed at all, as the value is 0 in both cases.
  if (seedGiven) player->fixSeed(o.seed);  // the export starts from a fresh engine
  player->sequencer.silencedChannels = silencedChannels(o.mute, o.solo);
  if (!o.mute.empty() || !o.solo.empty()) {
    // Only channels that have notes count, so soloing an empty channel brings the warning too. It
    // is no error: the render goes on.
    bool heard = false;
    for (int c = 0; c < 16; ++c)
      heard = heard || (player->song.channels[c].noteCount > 0 && !(player->sequencer.silencedChannels >> c & 1));
    if (!heard)
      std::fprintf(stderr, "orlundfey: render: warning: --mute and --solo leave no channel with notes: the render "
                           "is silent\n");
  }
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  // The limit of 8 applies to the automatic choice only; an explicit --threads is taken as given.
  // hardware_concurrency may return 0 when the number is unknown, and then one thread is used.
  player->useThreads(o.threads > 0 ? o.threads : cores < 1 ? 1 : cores > 8 ? 8 : cores);

  // Without a terminal no callback is passed, so a redirected log is not filled with redrawn
  // lines.
  const bool terminal = isatty(STDERR_FILENO) != 0;
  gBar = ProgressBar{};
  gBar.start = Clock::now();
  const int columns = terminalColumns();
  gBar.columns = columns > 0 ? columns : 80;
  // The length in samples counts stereo frames, so the tail can be added directly.
  const uint32_t frames = player->transport.lengthSamples + o.tailFrames;
  gBar.songSeconds = frames / 44100.0;
  const bool ok = player->renderToWave(output.c_str(), terminal ? drawProgress : nullptr,
                                       o.floatOutput.empty() ? nullptr : o.floatOutput.c_str(), o.tailFrames);
  const double elapsed = secondsSince(gBar.start);
  // Wiped before either outcome is reported, so that the message does not land on the remains of
  // the bar.
  if (gBar.drawn) std::fputs("\r\033[K", stderr);
  if (!ok) {
    std::fprintf(stderr, "orlundfey: render: %s\n", player->transport.error);
    throw CLI::RuntimeError(kExitOutputFailed);
  }
  const double seconds = frames / 44100.0;
  const int minutes = static_cast<int>(seconds / 60);
  const std::string written = output == "-" ? "standard output" : "'" + output + "'";
  // The summary goes to standard error, which keeps standard output pure WAV data when the output
  // is '-'.
  std::fprintf(stderr, "Wrote %s: %d:%06.3f (%u frames) in %.2f s, %.1fx real time\n", written.c_str(), minutes,
               seconds - 60.0 * minutes, frames, elapsed, elapsed > 0 ? seconds / elapsed : 0.0);
  if (!o.floatOutput.empty()) std::fprintf(stderr, "Wrote '%s': raw float32 stereo\n", o.floatOutput.c_str());
}

}  // namespace

void addRenderCommand(CLI::App& app) {
  CLI::App* cmd = app.add_subcommand(
      "render",
      "Render the song into a 16-bit stereo 44100 Hz WAV file, as fast as the machine allows.\n"
      "The file ends at the song's last event, like the window's Render Wave, unless --tail\n"
      "adds the ring-out. An existing file is replaced only when the new one is complete; on\n"
      "any error or interruption nothing is left behind.");
  // The parser writes into this object through references, and the callback's copy of the pointer
  // keeps it alive until the command runs.
  auto o = std::make_shared<RenderOptions>();
  addSongArgument(cmd, o->song);
  cmd->add_option("-o,--output", o->output,
                  "WAV file to write, '-' for standard output (default: FILE with the extension .wav, or "
                  "'Vastmerel - Orlundfey.wav' for the built-in song)")
      ->type_name("FILE");
  auto* seed = addSeedOption(cmd, o->seed);
  addTailOption(cmd, o->tailFrames, "Render SECONDS more after the song's last event, as the sound rings out "
                                    "(0 to 600, default 0)");
  cmd->add_option("--float", o->floatOutput,
                  "Also write the same frames as raw little-endian float32 interleaved stereo, before the "
                  "conversion to 16 bits")
      ->type_name("FILE");
  // "1,2,10" is split into three values, and each is checked against 1 to 16 before
  // silencedChannels shifts by it.
  cmd->add_option("--mute", o->mute, "Silence channels CH (1..16, comma-separated): a stem without them")
      ->type_name("CH[,CH...]")
      ->delimiter(',')
      ->check(CLI::Range(1, 16).description(""));
  cmd->add_option("--solo", o->solo,
                  "Play only channels CH (1..16, comma-separated); with --mute as well, the muted ones are "
                  "left out of these")
      ->type_name("CH[,CH...]")
      ->delimiter(',')
      ->check(CLI::Range(1, 16).description(""));
  // The range starts at 1, so a 0 in the field can only mean that the option was not given.
  cmd->add_option("--threads", o->threads,
                  "Render with N threads (default: one per core, at most 8); the output is the same for any N")
      ->type_name("N")
      ->check(CLI::Range(1, 64).description(""));
  addDryOption(cmd, o->dry);
  cmd->callback([o, seed] { runRender(*o, seed->count() > 0); });
}
