// Helpers for the song toolchain tests: compiling snippets, scratch directories, and
// decompile-then-recompile round trips.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tools/songlib/song_reader.h"
#include "tools/songlib/song_text.h"

namespace songtest {

// A scratch directory for one test in the build tree, emptied first.
inline std::filesystem::path scratchDir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "_" + info->name();
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  const std::filesystem::path dir = std::filesystem::path(ORL_BINARY_DIR) / "test-scratch" / "tools" / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

inline CompileResult compileText(const std::string& text, const std::string& baseDir = ".") {
  return compileSongSource(text, "test.song", baseDir);
}

inline std::string allDiagnostics(const CompileResult& r) {
  std::string out;
  for (const Diagnostic& d : r.diagnostics) out += d.format() + "\n";
  return out;
}

// image -> Song -> text -> image must give the same bytes.
inline void expectRoundTrip(const std::vector<uint8_t>& image) {
  const Song song = readSongImage(image.data(), image.size());
  checkTextExpressible(song);
  const std::string text = songToText(song, "round trip");
  const CompileResult again = compileText(text);
  ASSERT_TRUE(again.ok()) << allDiagnostics(again) << "\n" << text;
  EXPECT_EQ(again.image, image) << text;
}

}  // namespace songtest
