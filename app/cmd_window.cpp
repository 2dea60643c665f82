#include <cstdio>
#include <string>

#include "app/commands.h"
#include "shell/player_window.h"
#include "song/embedded_song.h"

int runPlayerWindow() {
  std::string reason;
#ifdef _WIN32
  auto system = createWin32WindowSystem(&reason);
#else
  auto system = createSdlWindowSystem(&reason);
#endif
  if (!system) {
    std::fprintf(stderr,
                 "orlundfey: cannot open the player window: no display is available (%s).\n"
                 "To render the song without a window, run: orlundfey render\n",
                 reason.c_str());
    return 1;
  }
  return playerWindowMain(*system, kEmbeddedSong, kEmbeddedSongSize);
}
