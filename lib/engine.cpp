// The public engine: an instance owns one EngineState and a copy of its instruments.
//
// The instruments are kept in one normalised form whatever they came from (a song
// image, a bank and its companions, saved bytes): a bank with all 128 programs, each
// program its own patch (its header and routes copied; a program the source left
// without a whole patch gets the default patch with polyphony 0), the global settings
// and up to 64 speech texts. The engine reads the bank and the texts in place, so they
// live in the instance beside it. A load builds the new instruments in a second copy
// and takes them only when everything was valid, so a refused load changes nothing.
#include "orlundfey/engine.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "lib/engine_internals.h"
#include "player/song_image.h"
#include "synth/engine.h"
#include "synth/event_stream.h"
#include "synth/params.h"
#include "synth/patch_bank.h"
#include "synth/seed_clock.h"

#ifndef ORL_HAVE_SAMPLERATE
#define ORL_HAVE_SAMPLERATE 0
#endif
#if ORL_HAVE_SAMPLERATE
#include <samplerate.h>
#endif

using namespace orl::synth;

namespace orl {

namespace {

constexpr int kPatchParams = kVoiceParamCount + kChannelParamCount + 1;  // + polyphony
constexpr int kPolyphonyParam = kVoiceParamCount + kChannelParamCount;
constexpr int kMaxPolyphonyValue = kVoiceCount;
constexpr uint32_t kBankTableBytes = 4 * kPatchPrograms;
constexpr uint32_t kMaxPatchBytes = kPatchHeaderBytes + kPatchRouteBytes * 255;
constexpr uint32_t kBankCapacity = kBankTableBytes + kPatchPrograms * kMaxPatchBytes;
constexpr uint32_t kTextCapacity = 8192;
constexpr uint32_t kNoText = 0xFFFFFFFFu;
constexpr uint32_t kMaxEngineRequest = 1u << 30;  // engineRender counts in int32

// The engine always renders at 44,100 Hz: its reverb lines, delay lengths and
// compressor look-ahead count samples, so only there does a song sound as written.
// Any other host rate is reached by a band-limited sinc resampler (libsamplerate,
// medium quality: about 97 dB of stop band and a pass band to 90 % of the lower
// Nyquist frequency), which never allocates once created.
constexpr uint32_t kEngineRate = 44100;
static_assert(kMaxNativeSampleRate == static_cast<uint32_t>(kMaxSampleRate), "the header names the engine's limit");
static_assert(kEventStreamEnd == kEndOfStream, "the sequencer records the engine's streams");
#if ORL_HAVE_SAMPLERATE
constexpr uint32_t kMinHostRate = 8000;
constexpr uint32_t kMaxHostRate = 192000;
#else
constexpr uint32_t kMinHostRate = kEngineRate;
constexpr uint32_t kMaxHostRate = kEngineRate;
#endif
constexpr uint32_t kFifoFrames = 128;      // engine frames rendered at a time for the resampler
constexpr uint32_t kOutChunkFrames = 512;  // host frames the resampler writes at a time
constexpr uint32_t kPendingEvents = 1024;  // events waiting for their 44.1 kHz position

#define ORL_PUBLIC_NAME(constant, name, defaultValue, values, meaning) name,
#define ORL_PUBLIC_CHANNEL_NAME(constant, name, defaultValue, values, meaning) "channel." name,
constexpr const char* kPatchParamNames[kPatchParams] = {
    ORL_VOICE_PARAMS(ORL_PUBLIC_NAME) ORL_CHANNEL_PARAMS(ORL_PUBLIC_CHANNEL_NAME) "polyphony"};
#undef ORL_PUBLIC_NAME
#undef ORL_PUBLIC_CHANNEL_NAME

// Saved state: "ORLS", u32 version, u32 bank size, the bank, u32 globals count, the
// globals, u32 text slots, per slot u32 length (kNoText for none) and its bytes, then
// the CRC-32 of everything before it. All integers little-endian.
constexpr uint8_t kStateMagic[4] = {'O', 'R', 'L', 'S'};
constexpr uint32_t kStateVersion = 1;

struct Instruments {
  uint8_t bank[kBankCapacity];
  uint32_t bankSize;
  uint8_t globals[kGlobalParamsBytes];
  char textStore[kTextCapacity];
  uint32_t textOffset[kSpeechTextSlots];  // kNoText: the slot speaks nothing
  uint32_t textUsed;
};

uint32_t crc32(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void storeU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// The patch every parameter at its default, without routes, playing no note.
void writeDefaultPatch(uint8_t* patch) {
  for (const ::ParamInfo& p : voiceParamTable()) patch[p.index] = p.defaultValue;
  for (const ::ParamInfo& p : channelParamTable()) patch[kPatchVoiceBytes + p.index] = p.defaultValue;
  patch[kPatchPolyphonyByte] = 0;
  patch[kPatchRouteCountByte] = 0;
}

// The bytes of program's whole patch inside a bank of `size` bytes, or 0 when the
// bank does not hold one.
uint32_t wholePatchBytes(const uint8_t* bank, size_t size, uint32_t program) {
  if (static_cast<uint64_t>(program) * 4 + 4 > size) return 0;
  const uint64_t offset = patchOffset(bank, program);
  if (offset + kPatchHeaderBytes > size) return 0;
  const uint64_t bytes = kPatchHeaderBytes + uint64_t{kPatchRouteBytes} * bank[offset + kPatchRouteCountByte];
  return offset + bytes > size ? 0 : static_cast<uint32_t>(bytes);
}

void normaliseBank(Instruments& to, const uint8_t* bank, size_t size) {
  uint32_t at = kBankTableBytes;
  for (uint32_t p = 0; p < kPatchPrograms; ++p) {
    storeU32(to.bank + 4 * p, at);
    const uint32_t bytes = bank != nullptr ? wholePatchBytes(bank, size, p) : 0;
    if (bytes > 0) {
      std::memcpy(to.bank + at, bank + patchOffset(bank, p), bytes);
      at += bytes;
    } else {
      writeDefaultPatch(to.bank + at);
      at += kPatchHeaderBytes;
    }
  }
  to.bankSize = at;
}

// A normalised bank as saved: the table and then the 128 patches one after another.
bool checkNormalisedBank(const uint8_t* bank, uint32_t size) {
  if (size < kBankTableBytes || size > kBankCapacity) return false;
  uint32_t at = kBankTableBytes;
  for (uint32_t p = 0; p < kPatchPrograms; ++p) {
    if (patchOffset(bank, p) != at) return false;
    const uint32_t bytes = wholePatchBytes(bank, size, p);
    if (bytes == 0) return false;
    at += bytes;
  }
  return at == size;
}

void defaultGlobals(Instruments& to) {
  for (const ::ParamInfo& p : globalParamTable()) to.globals[p.index] = p.defaultValue;
}

}  // namespace

struct Engine::Instance {
  EngineConfig config;
  Instruments current;
  Instruments staging;
  const char* texts[kSpeechTextSlots];
  char error[256];
  EngineState state;

  // The way from 44.1 kHz to the host rate (unused at 44,100 Hz, where the engine
  // renders straight into the host's buffers). Events wait in `pending` with their
  // position on the 44.1 kHz time line until the engine has rendered up to it.
  struct PendingEvent {
    uint64_t at;  // 44.1 kHz frame
    MidiEvent event;
  };
  void* resampler = nullptr;  // SRC_STATE*
  double ratio = 1.0;         // host frames per engine frame
  uint32_t latency = 0;       // host frames
  uint32_t lead = 0;          // engine frames every event is put later
  uint64_t hostFrames = 0;    // host frames produced since the last restart
  uint64_t engineFrames = 0;  // engine frames rendered since the last restart
  float fifo[2 * kFifoFrames];
  uint32_t fifoUsed = 0, fifoCount = 0;
  float chunk[2 * kOutChunkFrames];
  PendingEvent pending[kPendingEvents];
  uint32_t pendingCount = 0, pendingFirst = 0;

  ~Instance() {
#if ORL_HAVE_SAMPLERATE
    if (resampler != nullptr) src_delete(static_cast<SRC_STATE*>(resampler));
#endif
  }

  bool fail(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(error, sizeof error, format, args);
    va_end(args);
    return false;
  }

  // Slots may name one text many times (a song image's block holds it once): a text
  // the first `slots` slots of the staging copy hold already is shared, so whatever
  // was saved loads back. Its offset, or kNoText.
  uint32_t stagedText(int slots, const char* text, size_t length) const {
    for (int k = 0; k < slots; ++k) {
      const uint32_t at = staging.textOffset[k];
      if (at != kNoText && std::strncmp(staging.textStore + at, text, length) == 0 &&
          staging.textStore[at + length] == 0) {
        return at;
      }
    }
    return kNoText;
  }

  // Texts into the staging copy; false (with the reason) when they do not fit.
  bool stageTexts(const char* const* table, int count) {
    staging.textUsed = 0;
    for (int i = 0; i < kSpeechTextSlots; ++i) {
      const char* text = table != nullptr && i < count ? table[i] : nullptr;
      if (text == nullptr) {
        staging.textOffset[i] = kNoText;
        continue;
      }
      const size_t length = std::strlen(text) + 1;
      staging.textOffset[i] = stagedText(i, text, length - 1);
      if (staging.textOffset[i] != kNoText) continue;
      if (length > kTextCapacity - staging.textUsed) {
        return fail("speech texts: more than %u bytes together (text %d)", kTextCapacity, i + 1);
      }
      std::memcpy(staging.textStore + staging.textUsed, text, length);
      staging.textOffset[i] = staging.textUsed;
      staging.textUsed += static_cast<uint32_t>(length);
    }
    return true;
  }

  // Takes the staged instruments and starts the engine afresh with them.
  void commit() {
    std::memcpy(static_cast<void*>(&current), &staging, sizeof current);
    for (int i = 0; i < kSpeechTextSlots; ++i) {
      texts[i] = current.textOffset[i] == kNoText ? nullptr : current.textStore + current.textOffset[i];
    }
    error[0] = 0;
    restart();
  }

  void restart() {
    engineInit(&state, current.bank, static_cast<int32_t>(config.nativeRate ? config.sampleRate : kEngineRate),
               config.fixedSeed ? fixedSeed(config.seed) : kFreeSeed);
    // Nothing through this door reads the level meters: the mean-square mode costs
    // nothing until asked, where the peak hold would run over every Frame.
    engineSetMeterMode(&state, 1);
#if ORL_HAVE_SAMPLERATE
    if (resampler != nullptr) src_reset(static_cast<SRC_STATE*>(resampler));
#endif
    hostFrames = engineFrames = 0;
    fifoUsed = fifoCount = 0;
    pendingCount = pendingFirst = 0;
    engineSetGlobals(&state, current.globals);
    engineSetSpeechTexts(&state, texts);
  }

  void render(float* left, float* right, uint32_t from, uint32_t frames) {
    while (frames > 0) {
      const uint32_t n = frames < kMaxEngineRequest ? frames : kMaxEngineRequest;
      if (right == nullptr) {
        engineRender(&state, left + 2 * static_cast<size_t>(from), static_cast<int32_t>(n), nullptr, 0);
      } else {
        engineRender(&state, left + from, static_cast<int32_t>(n), right + from, 0);
      }
      from += n;
      frames -= n;
    }
  }

  void interpret(const MidiEvent& e) {
    if (e.size == 0 || e.size > 3) return;
    const uint8_t status = e.bytes[0];
    if (status < 0x80 || status >= 0xF0) return;
    const int need = (status >> 4) == 0xC || (status >> 4) == 0xD ? 1 : 2;
    if (e.size - 1 < need) return;
    uint8_t stream[4] = {status, static_cast<uint8_t>(e.bytes[1] & 0x7F), 0, kEndOfStream};
    if (need == 2) {
      stream[2] = static_cast<uint8_t>(e.bytes[2] & 0x7F);
    } else {
      stream[2] = kEndOfStream;
    }
    engineProcessEvents(&state, stream);
  }

#if ORL_HAVE_SAMPLERATE
  // The host frame `offset` into this block on the 44.1 kHz time line, rounded to the
  // nearest engine frame (halves up).
  uint64_t enginePosition(uint32_t offset) const {
    const uint64_t host = hostFrames + offset;
    return (host * kEngineRate + config.sampleRate / 2) / config.sampleRate + lead;
  }

  void queue(const MidiEvent& e, uint64_t at) {
    if (pendingCount == kPendingEvents) {  // a flood: the oldest is taken now, early
      interpret(pending[pendingFirst].event);
      pendingFirst = (pendingFirst + 1) % kPendingEvents;
      --pendingCount;
    }
    pending[(pendingFirst + pendingCount) % kPendingEvents] = PendingEvent{at, e};
    ++pendingCount;
  }

  // Interprets the waiting events due at or before the engine's position; returns the
  // engine frames until the next one (kFifoFrames at most).
  uint32_t takeDueEvents() {
    while (pendingCount > 0 && pending[pendingFirst].at <= engineFrames) {
      interpret(pending[pendingFirst].event);
      pendingFirst = (pendingFirst + 1) % kPendingEvents;
      --pendingCount;
    }
    if (pendingCount == 0) return kFifoFrames;
    const uint64_t gap = pending[pendingFirst].at - engineFrames;
    return gap < kFifoFrames ? static_cast<uint32_t>(gap) : kFifoFrames;
  }

  void resample(float* left, float* right, uint32_t frames, const MidiEvent* events, uint32_t count) {
    uint32_t last = 0;
    for (uint32_t k = 0; k < count; ++k) {
      uint32_t due = events[k].frame < frames ? events[k].frame : frames;
      if (due < last) due = last;
      last = due;
      queue(events[k], enginePosition(due));
    }
    if (left == nullptr) {  // nothing to render: the events are taken, time moves on
      for (; pendingCount > 0; --pendingCount, pendingFirst = (pendingFirst + 1) % kPendingEvents) {
        interpret(pending[pendingFirst].event);
      }
      hostFrames += frames;
      return;
    }
    SRC_STATE* src = static_cast<SRC_STATE*>(resampler);
    uint32_t done = 0;
    while (done < frames) {
      if (fifoUsed == fifoCount) {
        const uint32_t n = takeDueEvents();
        render(fifo, nullptr, 0, n);
        engineFrames += n;
        fifoUsed = 0;
        fifoCount = n;
      }
      const uint32_t want = frames - done < kOutChunkFrames ? frames - done : kOutChunkFrames;
      SRC_DATA data{};
      data.data_in = fifo + 2 * fifoUsed;
      data.input_frames = fifoCount - fifoUsed;
      data.data_out = chunk;
      data.output_frames = want;
      data.src_ratio = ratio;
      src_process(src, &data);
      fifoUsed += static_cast<uint32_t>(data.input_frames_used);
      const uint32_t made = static_cast<uint32_t>(data.output_frames_gen);
      for (uint32_t f = 0; f < made; ++f) {
        if (right == nullptr) {
          left[2 * (done + f)] = chunk[2 * f];
          left[2 * (done + f) + 1] = chunk[2 * f + 1];
        } else {
          left[done + f] = chunk[2 * f];
          right[done + f] = chunk[2 * f + 1];
        }
      }
      done += made;
    }
    hostFrames += frames;
  }

  // The resampler's centred sinc filter needs input ahead of the frame it writes, and
  // the engine renders a Frame's worth at a time: so the engine runs ahead of the
  // output by a bounded number of its frames. Every event is put that bound later on
  // the 44.1 kHz time line, so none arrives after the engine has passed its place:
  // the events keep their spacing exactly, whatever the block sizes, and the bound,
  // in host frames, is the latency. It is found by running the converter on silence
  // in one-frame and large blocks and taking the farthest lead seen, rounded up to
  // whole Frames.
  void measureLead() {
    SRC_STATE* src = static_cast<SRC_STATE*>(resampler);
    uint64_t worst = 0;
    for (uint32_t block : {1u, 64u, kOutChunkFrames}) {
      src_reset(src);
      std::memset(fifo, 0, sizeof fifo);
      uint64_t fed = 0, made = 0, pendingInput = 0;
      while (made < config.sampleRate / 4) {
        for (uint32_t done = 0; done < block;) {
          if (pendingInput == 0) pendingInput = kFifoFrames, fed += kFifoFrames;
          const uint64_t position = (made + done) * kEngineRate / config.sampleRate;
          if (fed > position && fed - position > worst) worst = fed - position;
          SRC_DATA data{};
          data.data_in = fifo;
          data.input_frames = static_cast<long>(pendingInput);
          data.data_out = chunk;
          data.output_frames = block - done;
          data.src_ratio = ratio;
          src_process(src, &data);
          pendingInput -= static_cast<uint64_t>(data.input_frames_used);
          done += static_cast<uint32_t>(data.output_frames_gen);
        }
        made += block;
      }
    }
    src_reset(src);
    // Whole Frames: an event then falls in the same place of its Frame as at 44.1 kHz,
    // so the engine renders exactly the bits of a 44.1 kHz render, only later.
    lead = static_cast<uint32_t>((worst + 2 * kFifoFrames - 1) / kFifoFrames * kFifoFrames);
    latency = static_cast<uint32_t>((static_cast<uint64_t>(lead) * config.sampleRate + kEngineRate - 1) / kEngineRate);
  }
#endif

  uint8_t* patch(int program) { return current.bank + patchOffset(current.bank, static_cast<uint32_t>(program)); }
  const uint8_t* patch(int program) const {
    return current.bank + patchOffset(current.bank, static_cast<uint32_t>(program));
  }
};

int paramCount(ParamScope scope) { return scope == ParamScope::Patch ? kPatchParams : kGlobalParamCount; }

bool paramInfo(ParamScope scope, int index, ParameterInfo* info) {
  if (info == nullptr || index < 0 || index >= paramCount(scope)) return false;
  if (scope == ParamScope::Patch && index == kPolyphonyParam) {
    *info = ParameterInfo{kPatchParamNames[index], 0, kMaxPolyphonyValue, kDefaultPolyphony,
                          "voices the program plays at once (0: none)", nullptr, 0};
    return true;
  }
  const ::ParamInfo& p = scope == ParamScope::Global ? globalParamTable()[static_cast<size_t>(index)]
                         : index < kVoiceParamCount
                             ? voiceParamTable()[static_cast<size_t>(index)]
                             : channelParamTable()[static_cast<size_t>(index - kVoiceParamCount)];
  const int named = static_cast<int>(p.valueNames.size());
  *info = ParameterInfo{scope == ParamScope::Patch ? kPatchParamNames[index] : p.name,
                        0,
                        named > 0 ? named - 1 : 128,
                        p.defaultValue,
                        p.meaning,
                        named > 0 ? p.valueNames.data() : nullptr,
                        named};
  return true;
}

int findParam(ParamScope scope, const char* name) {
  if (name == nullptr) return -1;
  ParameterInfo info;
  for (int i = 0; i < paramCount(scope); ++i) {
    if (paramInfo(scope, i, &info) && std::strcmp(info.name, name) == 0) return i;
  }
  return -1;
}

uint32_t maxSampleRate() { return kMaxHostRate; }

std::unique_ptr<Engine> Engine::create(const EngineConfig& config, const char** error) {
  if (config.nativeRate) {
    if (config.sampleRate < 1 || config.sampleRate > kMaxNativeSampleRate) {
      if (error) *error = "native sample rate outside 1..96468 Hz";
      return nullptr;
    }
  } else if (config.sampleRate < kMinHostRate || config.sampleRate > kMaxHostRate) {
    if (error) {
      *error = ORL_HAVE_SAMPLERATE ? "sample rate outside 8000..192000 Hz"
                                   : "sample rate other than 44100 Hz: this build has no resampler";
    }
    return nullptr;
  }
  Instance* instance = new (std::nothrow) Instance;
  if (instance == nullptr) {
    if (error) *error = "not enough memory for an engine";
    return nullptr;
  }
  instance->config = config;
  Instance& i = *instance;
  engineSetExecutor(&i.state, EngineExecutor{config.executor.run, config.executor.self, config.executor.threads});
  normaliseBank(i.staging, nullptr, 0);
  defaultGlobals(i.staging);
  i.stageTexts(nullptr, 0);
#if ORL_HAVE_SAMPLERATE
  if (config.sampleRate != kEngineRate && !config.nativeRate) {
    int status = 0;
    i.ratio = static_cast<double>(config.sampleRate) / kEngineRate;
    i.resampler = src_new(SRC_SINC_MEDIUM_QUALITY, 2, &status);
    if (i.resampler != nullptr) i.measureLead();
    if (i.resampler == nullptr) {
      delete instance;
      if (error) *error = "not enough memory for the resampler";
      return nullptr;
    }
  }
#endif
  i.commit();
  Engine* engine = new (std::nothrow) Engine(instance);
  if (engine == nullptr) {
    delete instance;
    if (error) *error = "not enough memory for an engine";
  }
  return std::unique_ptr<Engine>(engine);
}

Engine::Engine(Instance* instance) : instance_(instance) {}
Engine::~Engine() { delete instance_; }

bool Engine::loadSongImage(const uint8_t* image, size_t size) {
  Instance& i = *instance_;
  LoadedSong song{};
  std::string reason;
  if (!::loadSongImage(song, image, size, &reason)) return i.fail("%s", reason.c_str());
  normaliseBank(i.staging, song.patchBank, song.patchBankSize);
  std::memset(i.staging.globals, 0, sizeof i.staging.globals);
  const uint32_t globals = song.globalParamsSize < kGlobalParamsBytes ? song.globalParamsSize : kGlobalParamsBytes;
  std::memcpy(i.staging.globals, song.globalParams, globals);
  if (song.speechBlock != nullptr) {
    // The block whole, so that texts sharing their bytes (slots may name one text
    // many times) never outgrow the store.
    static_assert(kSpeechBlockLimit <= kTextCapacity, "a speech block must fit the text store");
    std::memcpy(i.staging.textStore, song.speechBlock, song.speechBlockSize);
    i.staging.textUsed = song.speechBlockSize;
    for (int t = 0; t < kSpeechTextSlots; ++t) {
      const char* text = song.speechTexts[t];
      i.staging.textOffset[t] =
          text == nullptr ? kNoText : static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(text) - song.speechBlock);
    }
  } else if (!i.stageTexts(song.speechTexts, kSpeechTextTable)) {
    return false;
  }
  i.commit();
  return true;
}

bool Engine::loadInstruments(const uint8_t* bank, size_t bankSize, const uint8_t* globals, size_t globalsSize,
                             const char* const* texts, int textCount) {
  Instance& i = *instance_;
  if (bank == nullptr && bankSize != 0) return i.fail("patch bank: no bytes");
  if (globals == nullptr || globalsSize < static_cast<size_t>(kGlobalParamCount)) {
    return i.fail("global settings: %zu bytes, fewer than the %d parameters", globals ? globalsSize : 0,
                  kGlobalParamCount);
  }
  normaliseBank(i.staging, bank, bankSize);
  std::memset(i.staging.globals, 0, sizeof i.staging.globals);
  std::memcpy(i.staging.globals, globals, globalsSize < kGlobalParamsBytes ? globalsSize : kGlobalParamsBytes);
  if (!i.stageTexts(texts, textCount)) return false;
  i.commit();
  return true;
}

void Engine::process(float* left, float* right, uint32_t frames, const MidiEvent* events, uint32_t count) {
  Instance& i = *instance_;
#if ORL_HAVE_SAMPLERATE
  if (i.resampler != nullptr) return i.resample(left, right, frames, events, count);
#endif
  uint32_t at = 0;
  for (uint32_t k = 0; k < count; ++k) {
    uint32_t due = events[k].frame < frames ? events[k].frame : frames;
    if (due < at) due = at;
    if (due > at && left != nullptr) i.render(left, right, at, due - at);
    at = due;
    i.interpret(events[k]);
  }
  if (frames > at && left != nullptr) i.render(left, right, at, frames - at);
}

void Engine::allNotesOff() {
  for (uint8_t c = 0; c < kChannelCount; ++c) {
    const MidiEvent e{0, 3, {static_cast<uint8_t>(0xB0 | c), 123, 0}};
    instance_->interpret(e);
  }
}

void Engine::reset() { instance_->restart(); }

void Engine::reset(bool fixedSeed, uint32_t seed) {
  instance_->config.fixedSeed = fixedSeed;
  instance_->config.seed = seed;
  instance_->restart();
}

void Engine::setExecutor(const Executor& executor) {
  instance_->config.executor = executor;
  engineSetExecutor(&instance_->state, EngineExecutor{executor.run, executor.self, executor.threads});
}

EngineState& EngineInternals::state(Engine& engine) { return engine.instance_->state; }

bool Engine::setPatchParam(int program, int index, int value) {
  ParameterInfo info;
  if (program < 0 || program >= kPatchPrograms || !paramInfo(ParamScope::Patch, index, &info)) return false;
  if (value < info.minimum || value > info.maximum) return false;
  const int byte = index == kPolyphonyParam ? kPatchPolyphonyByte : index;
  instance_->patch(program)[byte] = static_cast<uint8_t>(value);
  return true;
}

int Engine::patchParam(int program, int index) const {
  if (program < 0 || program >= kPatchPrograms || index < 0 || index >= kPatchParams) return -1;
  const int byte = index == kPolyphonyParam ? kPatchPolyphonyByte : index;
  return instance_->patch(program)[byte];
}

bool Engine::setGlobalParam(int index, int value) {
  ParameterInfo info;
  if (!paramInfo(ParamScope::Global, index, &info)) return false;
  if (value < info.minimum || value > info.maximum) return false;
  Instance& i = *instance_;
  i.current.globals[index] = static_cast<uint8_t>(value);
  engineSetGlobals(&i.state, i.current.globals);
  return true;
}

int Engine::globalParam(int index) const {
  if (index < 0 || index >= kGlobalParamCount) return -1;
  return instance_->current.globals[index];
}

size_t Engine::stateSize() const {
  const Instruments& in = instance_->current;
  size_t size = 4 + 4 + 4 + in.bankSize + 4 + kGlobalParamsBytes + 4 + 4 * kSpeechTextSlots + 4;
  for (int t = 0; t < kSpeechTextSlots; ++t) {
    if (in.textOffset[t] != kNoText) size += std::strlen(in.textStore + in.textOffset[t]);
  }
  return size;
}

size_t Engine::saveState(uint8_t* out, size_t capacity) const {
  const size_t size = stateSize();
  if (out == nullptr || capacity < size) return 0;
  const Instruments& in = instance_->current;
  uint8_t* p = out;
  std::memcpy(p, kStateMagic, 4);
  storeU32(p + 4, kStateVersion);
  storeU32(p + 8, in.bankSize);
  p += 12;
  std::memcpy(p, in.bank, in.bankSize);
  p += in.bankSize;
  storeU32(p, kGlobalParamsBytes);
  std::memcpy(p + 4, in.globals, kGlobalParamsBytes);
  p += 4 + kGlobalParamsBytes;
  storeU32(p, kSpeechTextSlots);
  p += 4;
  for (int t = 0; t < kSpeechTextSlots; ++t) {
    if (in.textOffset[t] == kNoText) {
      storeU32(p, kNoText);
      p += 4;
      continue;
    }
    const char* text = in.textStore + in.textOffset[t];
    const uint32_t length = static_cast<uint32_t>(std::strlen(text));
    storeU32(p, length);
    std::memcpy(p + 4, text, length);
    p += 4 + length;
  }
  storeU32(p, crc32(out, static_cast<size_t>(p - out)));
  return size;
}

bool Engine::loadState(const uint8_t* data, size_t size) {
  Instance& i = *instance_;
  if (data == nullptr) return i.fail("state: no bytes");
  size_t pos = 0;
  auto has = [&](size_t bytes) { return bytes <= size - pos; };
  auto u32 = [&]() {
    const uint32_t v = loadU32le(data + pos);
    pos += 4;
    return v;
  };
  if (!has(8)) return i.fail("state: %zu bytes, shorter than its header", size);
  if (std::memcmp(data, kStateMagic, 4) != 0) return i.fail("state: not an orlundfey engine state");
  pos = 4;
  const uint32_t version = u32();
  if (version != kStateVersion) return i.fail("state: version %u, this engine reads version %u", version, kStateVersion);
  if (size < 4 || crc32(data, size - 4) != loadU32le(data + size - 4)) {
    return i.fail("state: checksum mismatch (truncated or damaged)");
  }
  size -= 4;  // the checksum is checked; the fields lie before it
  if (!has(4)) return i.fail("state: truncated before the patch bank");
  const uint32_t bankSize = u32();
  if (!has(bankSize)) return i.fail("state: patch bank of %u bytes, only %zu remain", bankSize, size - pos);
  if (!checkNormalisedBank(data + pos, bankSize)) return i.fail("state: the patch bank is malformed");
  const uint8_t* bank = data + pos;
  pos += bankSize;
  if (!has(4)) return i.fail("state: truncated before the global settings");
  const uint32_t globalsCount = u32();
  if (globalsCount != kGlobalParamsBytes || !has(globalsCount)) {
    return i.fail("state: %u global settings, expected %d", globalsCount, kGlobalParamsBytes);
  }
  const uint8_t* globals = data + pos;
  pos += globalsCount;
  if (!has(4)) return i.fail("state: truncated before the speech texts");
  const uint32_t slots = u32();
  if (slots != kSpeechTextSlots) return i.fail("state: %u speech text slots, expected %d", slots, kSpeechTextSlots);
  Instruments& st = i.staging;
  st.textUsed = 0;
  for (uint32_t t = 0; t < slots; ++t) {
    if (!has(4)) return i.fail("state: truncated in speech text %u", t + 1);
    const uint32_t length = u32();
    if (length == kNoText) {
      st.textOffset[t] = kNoText;
      continue;
    }
    if (!has(length)) return i.fail("state: speech text %u of %u bytes, only %zu remain", t + 1, length, size - pos);
    if (std::memchr(data + pos, 0, length) != nullptr) return i.fail("state: speech text %u holds a zero byte", t + 1);
    st.textOffset[t] = i.stagedText(static_cast<int>(t), reinterpret_cast<const char*>(data + pos), length);
    if (st.textOffset[t] != kNoText) {
      pos += length;
      continue;
    }
    if (length + 1 > kTextCapacity - st.textUsed) return i.fail("state: speech texts over %u bytes", kTextCapacity);
    std::memcpy(st.textStore + st.textUsed, data + pos, length);
    st.textStore[st.textUsed + length] = 0;
    st.textOffset[t] = st.textUsed;
    st.textUsed += length + 1;
    pos += length;
  }
  if (pos != size) return i.fail("state: %zu bytes after the speech texts", size - pos);
  std::memcpy(st.bank, bank, bankSize);
  st.bankSize = bankSize;
  std::memcpy(st.globals, globals, kGlobalParamsBytes);
  i.commit();
  return true;
}

uint32_t Engine::sampleRate() const { return instance_->config.sampleRate; }
uint32_t Engine::latencyFrames() const { return instance_->latency; }
const char* Engine::lastError() const { return instance_->error; }

}  // namespace orl
