// SongImage: the column-wise, delta-coded song block, read in place.
//
// loadSongImage walks an image once and records the counts and start addresses of
// every list and block; the sequencer and the engine then read straight out of the
// image, which must stay in place and unchanged while it is used. The image is given
// with its size and everything that would reach outside it, or outside what the
// sequencer and engine can handle, is rejected with a reason a caller can show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "player/song_format.h"

struct ChannelTrack {
  uint32_t noteCount;
  const uint8_t* noteList;
  uint32_t programCount;
  const uint8_t* programList;
  uint32_t bendCount;
  const uint8_t* bendList;
  uint32_t controllerCount[7];
  const uint8_t* controllerList[7];
};

struct LoadedSong {
  uint32_t timeDivision;
  uint32_t tempoDenominator;
  uint32_t lengthTicks;
  uint32_t tempoCount;
  const uint8_t* tempoTrack;
  ChannelTrack channels[16];
  const uint8_t* globalParams;
  uint32_t globalParamsSize;
  const uint8_t* patchBank;
  uint32_t patchBankSize;
  const uint8_t* speechBlock;  // null when the block was not taken
  uint32_t speechBlockSize;
  const char* speechTexts[kSpeechTextTable];
};

// True when the image was accepted. On false, *reason (when given) says why, naming
// the offending list or block; fields already stored stay as written.
bool loadSongImage(LoadedSong& song, const uint8_t* image, size_t imageSize, std::string* reason = nullptr);
