// Fuzz target: the song image loader on arbitrary bytes.
//
// Beyond memory safety it checks what the sequencer relies on: an accepted image has
// every list inside the image, and a refusal always says why.
#include <cstdlib>
#include <string>

#include "player/song_image.h"

namespace {

void expectInside(const uint8_t* image, size_t size, const uint8_t* start, uint64_t bytes) {
  if (bytes == 0) return;
  if (start < image || static_cast<uint64_t>(start - image) + bytes > size) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static LoadedSong song;
  song = LoadedSong{};
  std::string reason;
  if (!loadSongImage(song, data, size, &reason)) {
    if (reason.empty()) std::abort();
    return 0;
  }
  if (!reason.empty()) std::abort();
  expectInside(data, size, song.tempoTrack, 10ull * song.tempoCount);
  for (const ChannelTrack& ch : song.channels) {
    if (ch.noteCount == 0) continue;
    expectInside(data, size, ch.noteList, 5ull * ch.noteCount);
    expectInside(data, size, ch.programList, 4ull * ch.programCount);
    expectInside(data, size, ch.bendList, 5ull * ch.bendCount);
    for (int k = 0; k < 7; ++k) expectInside(data, size, ch.controllerList[k], 4ull * ch.controllerCount[k]);
  }
  expectInside(data, size, song.globalParams, song.globalParamsSize);
  expectInside(data, size, song.patchBank, song.patchBankSize);
  expectInside(data, size, song.speechBlock, song.speechBlockSize);
  return 0;
}
