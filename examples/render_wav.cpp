// Renders a song image to a 16-bit 44.1 kHz stereo WAV file through the public header:
//   orl_example_render SONG.img OUT.wav [SEED]
// The bytes equal those of `orlundfey render --seed SEED` (seed 0 when not given).
#include <orlundfey/engine.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

// Turns a song image into a WAV file in one forward pass. The header goes out first, with sizes
// taken from the song's length, and blocks are then pulled until render returns 0. Nothing seeks
// back to correct the header, so the frames rendered must match that length.
static void put(std::ofstream& f, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) f.put(static_cast<char>(v >> (8 * i)));
}

int main(int argc, char** argv) {
  if (argc < 3) return std::fprintf(stderr, "usage: %s SONG.img OUT.wav [SEED]\n", argv[0]), 2;
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string error;
  auto song = orl::SongPlayer::open(image.data(), image.size(), argc > 3 ? std::strtoul(argv[3], nullptr, 0) : 0, &error);
  if (!in || !song) return std::fprintf(stderr, "%s: %s\n", argv[1], in ? error.c_str() : "cannot read"), 1;
  const uint32_t dataBytes = static_cast<uint32_t>(song->lengthFrames() * 4);
  std::ofstream out(argv[2], std::ios::binary);
  // The RIFF size leaves out its own 8-byte chunk header: 4 for WAVE, 24 for the fmt chunk and 8
  // for the data header make 36.
  out.write("RIFF", 4), put(out, dataBytes + 36, 4), out.write("WAVEfmt ", 8), put(out, 16, 4);
  put(out, 1, 2), put(out, 2, 2), put(out, 44100, 4), put(out, 44100 * 4, 4), put(out, 4, 2), put(out, 16, 2);
  out.write("data", 4), put(out, dataBytes, 4);
  std::vector<float> block(2 * 4096);
  while (uint32_t n = song->render(block.data(), 4096)) {
    for (size_t i = 0; i < 2 * size_t{n}; ++i) {
      // NaN needs its own test, since fmin would return 32767 for it. A sample of 1.5 scales to
      // 49150.5 and is held at 32767.
      const double v = std::isnan(block[i]) ? 0.0 : std::fmax(-32767.0, std::fmin(32767.0, block[i] * 32767.0));
      put(out, static_cast<uint16_t>(static_cast<int16_t>(std::nearbyint(v))), 2);
    }
  }
  return out.flush() ? 0 : (std::fprintf(stderr, "%s: cannot write\n", argv[2]), 1);
}
