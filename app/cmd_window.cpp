/*
 * Opens the platform's window system and hands it to the player window together with the built-in
 * song, returning an exit code. Failure to open is reported in words and ends with its own code.
 */
#include <cstdio>
#include <string>

#include "app/commands.h"
#include "shell/player_window.h"
#include "song/embedded_song.h"

namespace {

constexpr int kExitNoDisplay = 4;

}  // namespace

int runPlayerWindow() {
  std::string reason;
  bool libraryMissing = false;
#ifdef _WIN32
  auto system = createWin32WindowSystem(&reason);
#else
  auto system = createSdlWindowSystem(&reason, &libraryMissing);
#endif
  // Tested before the null check, because a missing library gets its own message, which suggests
  // only rendering. On Windows the flag stays false.
  if (libraryMissing) {
    std::fprintf(stderr,
                 "orlundfey: cannot open the player window: %s; "
                 "`orlundfey render` writes the song to a WAV file without it\n",
                 reason.c_str());
    return kExitNoDisplay;
  }
  if (!system) {
    std::fprintf(stderr,
                 "orlundfey: no display to open the player window on (%s); "
                 "use `orlundfey render` to write the song to a WAV file or `orlundfey play` to hear it\n",
                 reason.c_str());
    return kExitNoDisplay;
  }
  return playerWindowMain(*system, kEmbeddedSong, kEmbeddedSongSize);
}
