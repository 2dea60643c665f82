// Renders every input of a corpus folder exactly as the render fuzz target does and
// prints one SHA-256 of the float output per input ("digest file name"), sorted by
// name. Two engines that must sound the same print the same lines:
//   orl_corpus_digest fuzz/corpus/render > new.txt
// Built with the ordinary build (bench/), not with libFuzzer.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "player/player_object.h"
#include "tests/support/sha256.h"

namespace {
Sha256* gDigest = nullptr;
void digestBlock(const float* block, uint32_t frames) { gDigest->update(block, sizeof(float) * 2 * frames); }
}  // namespace

// Every block the fuzz target renders also goes into the digest.
#define renderBlock(buffer, frames, add) renderBlock(buffer, frames, add), digestBlock(buffer, frames)
#include "fuzz/render_fuzz.cpp"

using namespace orl::synth;
#undef renderBlock

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
    return 2;
  }
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& e : std::filesystem::directory_iterator(argv[1], error)) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  if (error) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error.message().c_str());
    return 1;
  }
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Sha256 digest;
    gDigest = &digest;
    LLVMFuzzerTestOneInput(data.data(), data.size());
    std::printf("%s %s\n", digest.hex().c_str(), path.filename().string().c_str());
  }
  return 0;
}
