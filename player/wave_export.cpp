// WAV export: renders the whole song offline into 16-bit stereo PCM.
//
// Blocks are at most an eighth of a second and never cross an event tick, so the
// export follows exactly the sample positions of playback. The file ends at the
// song's last event tick, unless the caller asks for a tail: that many more frames of
// the engine ringing on without new events. The 44-byte header is written from a
// template and its two sizes are patched at the end; an output that cannot seek (a
// pipe) gets the final sizes first, from the measured length.
// Progress is reported after every block as the fraction of the song written.
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "player/output_file.h"
#include "player/player_object.h"

static_assert(std::endian::native == std::endian::little, "the files are written in the machine's byte order");

namespace {

constexpr uint32_t kHeaderBytes = 44;
constexpr uint32_t kTemplateDataBytes = 40000;
constexpr uint32_t kBlocksPerRun = 8;  // eighth-second blocks rendered in one request

void putU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void putU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// The canonical header of 16-bit stereo PCM. The rate fields carry the player's
// rate, so a file rendered at another rate still plays at the right speed.
void waveHeader(uint8_t* h, uint32_t rate, uint32_t dataBytes) {
  std::memcpy(h, "RIFF", 4);
  putU32(h + 4, dataBytes + 36);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  putU32(h + 16, 16);
  putU16(h + 20, 1);
  putU16(h + 22, 2);
  putU32(h + 24, rate);
  putU32(h + 28, rate * 4);
  putU16(h + 32, 4);
  putU16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  putU32(h + 40, dataBytes);
}

// Nearest, ties to even, as the default rounding does it: adding and subtracting
// 1.5 * 2^52 leaves no fraction bits for any |v| below 2^51. (MinGW's nearbyint
// switches the x87 control word per call, a tenth of a Windows render.)
constexpr double kRoundShift = 6755399441055744.0;

}  // namespace

int16_t waveSample(float x) {
  // The product of a float and 32767 is exact in double precision.
  const double v = static_cast<double>(x) * 32767.0;
  if (v > 32767.0) return 32767;
  if (v < -32767.0) return -32767;
  if (v != v) return 0;  // NaN is silence, as on the sound card, not a full-scale click
  return static_cast<int16_t>((v + kRoundShift) - kRoundShift);
}

void waveSamples(const float* in, int16_t* out, size_t count) {
  typedef float Floats2 __attribute__((vector_size(8)));
  typedef double Doubles2 __attribute__((vector_size(16)));
  typedef int32_t Ints2 __attribute__((vector_size(8)));
  const Doubles2 top = {32767.0, 32767.0}, shift = {kRoundShift, kRoundShift}, zero = {};
  size_t i = 0;
  for (; i + 2 <= count; i += 2) {
    Floats2 x;
    std::memcpy(&x, in + i, sizeof x);
    const Doubles2 v = __builtin_convertvector(x, Doubles2) * top;
    // waveSample's steps, its branches as selections.
    Doubles2 r = (v + shift) - shift;
    r = v > top ? top : r;
    r = v < -top ? -top : r;
    r = v != v ? zero : r;
    const Ints2 k = __builtin_convertvector(r, Ints2);
    out[i] = static_cast<int16_t>(k[0]);
    out[i + 1] = static_cast<int16_t>(k[1]);
  }
  for (; i < count; ++i) out[i] = waveSample(in[i]);
}

bool Player::renderToWave(const char* fileName, RenderProgress progress, const char* floatFileName,
                          uint32_t tailFrames) {
  if (!transport.ready.load(std::memory_order_relaxed) || transport.sampleRate == 0) {
    std::snprintf(transport.error, sizeof transport.error, "no song is open");
    return false;
  }
  // The RIFF size field counts the data bytes and 36 more in 32 bits.
  const uint64_t totalFrames = static_cast<uint64_t>(transport.lengthSamples) + tailFrames;
  if (totalFrames * 4 + 36 > 0xFFFFFFFFu) {
    std::snprintf(transport.error, sizeof transport.error, "the song's %" PRIu64 " frames are too many for a WAV file",
                  totalFrames);
    return false;
  }
  transport.error[0] = 0;
  beginRebuild(true);
  rewindSong(*this);

  // Every failure leaves the player ready and stopped, able to play and export again.
  auto failWith = [&](const std::string& reason) {
    std::snprintf(transport.error, sizeof transport.error, "%s", reason.c_str());
    resetSequencer();
    transport.state.store(kStopped, std::memory_order_relaxed);
    transport.ready.store(1, std::memory_order_release);
    return false;
  };

  OutputFile wave;
  OutputFile raw;
  if (!wave.open(fileName)) return failWith(wave.error);
  if (floatFileName && !raw.open(floatFileName)) return failWith(raw.error);

  // The engine shares a request's Frames out over threads in batches, and a batch
  // never crosses a request: so it is asked for as long a run as no event interrupts,
  // up to a second, which is then written in the eighth-second blocks. The file, the
  // progress values and their number are those of rendering block by block.
  const uint32_t maxBlock = transport.sampleRate / 8;
  const uint32_t maxRun = kBlocksPerRun * maxBlock;
  std::vector<float> block(2 * static_cast<size_t>(maxRun));
  std::vector<int16_t> pcm(2 * static_cast<size_t>(maxBlock));
  uint8_t header[kHeaderBytes];
  // An output that cannot seek gets its final sizes now, from the measured length.
  waveHeader(header, transport.sampleRate,
             wave.seekable ? kTemplateDataBytes : static_cast<uint32_t>(totalFrames * 4));
  if (!wave.write(header, sizeof header)) return failWith(wave.error);

  uint32_t dataBytes = 0;
  // A song shorter than a second has lengthMs 0: measure progress in frames then.
  // A ring-out tail counts in the whole: the bar then fills exactly at the end.
  const uint32_t lengthMs = transport.lengthMs;
  const double rate = static_cast<double>(transport.sampleRate);
  const double songBytes = lengthMs != 0 && tailFrames == 0 ? static_cast<double>(lengthMs) * 4.0 * rate / 1000.0
                                                            : static_cast<double>(totalFrames) * 4.0;
  // Writes the run of `frames` frames in the block, in blocks of at most maxBlock.
  auto emit = [&](uint32_t frames) {
    for (uint32_t at = 0; at < frames;) {
      const uint32_t n = frames - at < maxBlock ? frames - at : maxBlock;
      const float* from = block.data() + 2 * static_cast<size_t>(at);
      waveSamples(from, pcm.data(), 2 * static_cast<size_t>(n));
      if (!wave.write(pcm.data(), 4 * static_cast<size_t>(n))) return failWith(wave.error);
      if (floatFileName && !raw.write(from, 8 * static_cast<size_t>(n))) return failWith(raw.error);
      dataBytes += 4 * n;
      at += n;
      if (progress) {
        const double fraction = lengthMs != 0 && tailFrames == 0
                                    ? 1000.0 / (static_cast<double>(lengthMs) * 4.0 * rate) * dataBytes
                                    : dataBytes / songBytes;
        progress(static_cast<float>(fraction));
      }
    }
    return true;
  };
  for (bool ended = false; !ended;) {
    const PlayerStep step = renderStep(*this, block.data(), maxRun);
    ended = step.ended;
    if (step.frames > 0 && !emit(step.frames)) return false;
  }
  // The ring-out: past the last event a step renders what it is asked, the engine's
  // releases, reverb and delay going on.
  for (uint32_t left = tailFrames; left > 0;) {
    const uint32_t n = renderStep(*this, block.data(), left < maxRun ? left : maxRun).frames;
    if (!emit(n)) return false;
    left -= n;
  }

  if (wave.seekable) {
    uint8_t size[4];
    putU32(size, dataBytes);
    if (!wave.writeAt(40, size, 4)) return failWith(wave.error);
    putU32(size, dataBytes + 36);
    if (!wave.writeAt(4, size, 4)) return failWith(wave.error);
  }
  if (floatFileName && !raw.commit()) return failWith(raw.error);
  if (!wave.commit()) return failWith(wave.error);

  resetSequencer();
  transport.ready.store(1, std::memory_order_release);  // the state stays Ended, as the sequencer left it
  return true;
}
