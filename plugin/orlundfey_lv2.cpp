// The orlundfey instrument as an LV2 plugin: one engine instance per plugin instance,
// MIDI in, stereo out, the sound (patch bank, globals, speech texts) loaded from a file
// through the worker, edited through control ports, kept in the host's project through
// the state interface.
//
// Threads. run() is the audio thread: it owns the engine and the Sound mirror of what
// the engine plays, and neither allocates, locks nor touches a file. Files are read and
// written by the worker; what it makes reaches run() as a pointer in a worker response,
// and what run() lets go of goes back to the worker to be freed. save() may run beside
// run(): it reads a published copy of the sound that run() refreshes under a try-lock
// (run() never waits for it). restore() and instantiate() run alone and may do anything.
//
// Control ports edit the patch of the edit channel's program and the globals. A port
// counts as an edit only when its value moves: whatever value the host shows when a
// bank loads, a program changes or the edit channel moves is taken as the new rest
// position, so a stale knob never overwrites a freshly loaded sound.
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/log/logger.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "include/orlundfey/engine.h"
#include "plugin/gm_midi.h"
#include "plugin/sound.h"
#include "plugin/uris.h"

namespace orlplug {
namespace {

constexpr int kChannels = 16;
// Also the capacity reserved for Plugin::events. pushEvents refuses whatever would pass it, so
// push_back does not reallocate on the audio thread.
constexpr uint32_t kMaxEvents = 4096;  // MIDI events per run(); more are dropped and logged
constexpr size_t kPathMax = 4096;
constexpr uint32_t kSeed = 1;          // fixed: the same MIDI renders the same bits every time

// What the audio thread has to say, once per kind within kLogQuietFrames.
enum Complaint : int {
  // These values index kComplaintText, complainedAt and complained. A new kind goes before
  // kComplaintCount with its text at the same place in the table; without a text, complain would
  // call strlen on a null pointer.
  kNoStatus, kSystem, kShort, kDataRange, kTooMany, kParamRange, kBadMessage, kComplaintCount,
};
constexpr const char* kComplaintText[kComplaintCount] = {
    "MIDI event without a status byte ignored",
    "SysEx and system messages are not used; ignored",
    "MIDI message shorter than its status needs ignored",
    "MIDI data byte above 127 (a note or value outside 0..127) ignored",
    "more than 4096 MIDI events in one block; the rest were dropped",
    "a control port outside its range was clamped",
    "a patch message the plugin does not understand was ignored",
};

struct Uris {
  // Mapped once in instantiate, so that run() compares integers and does not call the host's map.
  LV2_URID atomPath, atomString, atomInt, atomChunk, atomSequence, atomUrid, atomObject, atomBlank, atomResource;
  LV2_URID midiEvent, patchSet, patchGet, patchProperty, patchValue;
  LV2_URID bank, exportSong, sound, programs, builtin, program;
};

// Worker messages, both ways: a header and, for paths and log lines, the text after it.
enum WorkKind : uint32_t { kWorkLoad, kWorkExport, kWorkLog, kWorkFree, kWorkLoaded, kWorkExported };
// Copied in and out with memcpy, as the message is a plain byte buffer. The raw pointer carries
// ownership for kWorkLoaded and kWorkFree: whoever receives the message must pass the sound on or
// delete it. For kWorkExport it is a loan, and exportSound stays with the plugin.
struct WorkHeader {
  uint32_t kind;
  Sound* sound;  // kWorkLoaded: the new sound; kWorkFree: one to free; kWorkExport: the snapshot
};

struct Plugin {
  LV2_URID_Map* map = nullptr;
  LV2_Worker_Schedule* schedule = nullptr;
  LV2_Log_Logger logger{};
  Uris uris{};
  LV2_Atom_Forge forge{};

  const LV2_Atom_Sequence* control = nullptr;
  LV2_Atom_Sequence* notify = nullptr;
  float* out[2] = {nullptr, nullptr};
  const float* editPort = nullptr;
  float* latencyPort = nullptr;
  std::vector<const float*> patchPorts;   // one per patch parameter
  std::vector<const float*> globalPorts;  // one per global parameter
  std::vector<orl::ParameterInfo> patchInfo, globalInfo;
  // The port values last taken note of. readPorts compares with these and not with the sound, so a
  // knob that disagrees with the patch changes nothing until it moves.
  std::vector<float> patchSeen, globalSeen;
  float editSeen = 0;
  // False makes the next readPorts record the positions without treating them as edits.
  bool portsSeen = false;

  std::unique_ptr<orl::Engine> engine;
  std::unique_ptr<Sound> sound;  // what the engine plays; the audio thread's
  const char* texts[kTextsMax] = {};
  uint8_t programs[kChannels] = {};
  // 0 to 127, or -1 when nothing is waiting for that channel.
  int pendingProgram[kChannels];  // from a preset or a restored state, sent at the next run()
  char bankPath[kPathMax] = {};
  bool notifyBank = false;
  // The built-in General MIDI set plays General MIDI (gm_midi.h); every other bank takes
  // MIDI as the player's engine does.
  bool gmMode = false;
  bool gmStart = false;  // the seven controllers of every channel are due
  GmChannel gm[kChannels];

  // The copy save() reads.
  std::mutex publishLock;
  std::unique_ptr<Sound> published;
  uint8_t publishedPrograms[kChannels] = {};
  char publishedPath[kPathMax] = {};
  bool publishedGm = false;
  // True while the sound, programs or path may differ from the published copy. publish clears it
  // after a complete copy, so a change that finds the lock taken is not lost.
  bool dirty = true;

  // Export: the snapshot belongs to the worker while exportBusy.
  std::unique_ptr<Sound> exportSound;
  bool exportBusy = false;

  std::vector<orl::MidiEvent> events;
  uint64_t framesRun = 0;
  uint64_t complainedAt[kComplaintCount];
  bool complained[kComplaintCount] = {};
};

// 480000 frames: ten seconds at 48 kHz, but five at 96 kHz, as the count does not follow the
// sample rate.
constexpr uint64_t kLogQuietFrames = 10 * 48000;

// Formats text and may write to stderr, so it is for the worker, instantiate and the state
// functions. The audio thread sends its lines through complain or as kWorkLog.
void logLine(Plugin& p, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  if (p.logger.log) {
    char line[1024];
    std::vsnprintf(line, sizeof line, fmt, args);
    lv2_log_error(&p.logger, "orlundfey: %s\n", line);
  } else {
    std::fprintf(stderr, "orlundfey: ");
    std::vfprintf(stderr, fmt, args);
    std::fputc('\n', stderr);
  }
  va_end(args);
}

// From the audio thread: the line goes to the worker, which logs it.
void complain(Plugin& p, Complaint c) {
  // The first complaint of a kind passes because complained is still false. One made at frame 1000
  // then silences its kind until frame 481000. framesRun advances after the events are handled, so
  // a block full of bad messages logs one line per kind.
  if (p.complained[c] && p.framesRun - p.complainedAt[c] < kLogQuietFrames) return;
  p.complained[c] = true;
  p.complainedAt[c] = p.framesRun;
  const char* text = kComplaintText[c];
  uint8_t msg[sizeof(WorkHeader) + 128] = {};
  WorkHeader h{kWorkLog, nullptr};
  std::memcpy(msg, &h, sizeof h);
  // The buffer is zeroed and takes at most 127 of its 128 text bytes, so the n + 1 bytes sent end
  // in a NUL.
  const size_t n = std::min(std::strlen(text), size_t{127});
  std::memcpy(msg + sizeof h, text, n);
  p.schedule->schedule_work(p.schedule->handle, static_cast<uint32_t>(sizeof h + n + 1), msg);
}

void sendWork(Plugin& p, WorkKind kind, Sound* sound, const char* text) {
  uint8_t msg[sizeof(WorkHeader) + kPathMax] = {};
  WorkHeader h{kind, sound};
  std::memcpy(msg, &h, sizeof h);
  size_t n = 0;
  if (text) {
    n = std::min(std::strlen(text), kPathMax - 1);
    std::memcpy(msg + sizeof h, text, n);
  }
  p.schedule->schedule_work(p.schedule->handle, static_cast<uint32_t>(sizeof h + n + 1), msg);
}

// The used part of a sound: a knob moved in every block copies a few kilobytes, not the
// whole record.
void copySound(Sound& to, const Sound& from) {
  // Bytes beyond the used part keep what an earlier copy left there, so readers must go by
  // bankSize, textCount and the text offsets.
  to.bankSize = from.bankSize;
  to.programCount = from.programCount;
  std::memcpy(to.bank, from.bank, from.bankSize);
  std::memcpy(to.globals, from.globals, sizeof to.globals);
  to.textCount = from.textCount;
  std::memcpy(to.textOffset, from.textOffset, sizeof(uint32_t) * from.textCount);
  size_t used = 0;
  if (from.textCount > 0) {
    // The end of the last text stands for the end of them all: offset 20 and five characters give
    // 20 + 5 + 1 = 26 bytes with the NUL. This holds only while the last text has the highest
    // offset. strnlen and the min below keep the copy inside textData even if that text has no
    // terminator.
    const uint32_t last = from.textOffset[from.textCount - 1];
    used = last + strnlen(from.textData + last, kTextBytesMax - last) + 1;
  }
  std::memcpy(to.textData, from.textData, std::min(used, kTextBytesMax));
}

void rebuildTexts(Plugin& p) {
  for (uint32_t i = 0; i < p.sound->textCount; ++i) p.texts[i] = p.sound->textData + p.sound->textOffset[i];
}

// Hands the mirror to the engine. False (engine and mirror as they were) when refused.
bool applySound(Plugin& p, std::unique_ptr<Sound>& next, bool gm) {
  // The engine is asked before anything changes, so a refusal can simply return. The swap
  // exchanges pointers and moves no record, so the addresses given to the engine now belong to
  // p.sound. Afterwards next holds the former sound, and the caller decides where it is freed:
  // workResponse must send it to the worker, while instantiate and restore can let it go at once.
  const char* nextTexts[kTextsMax];
  for (uint32_t i = 0; i < next->textCount; ++i) nextTexts[i] = next->textData + next->textOffset[i];
  if (!p.engine->loadInstruments(next->bank, next->bankSize, next->globals, kGlobalBytes, nextTexts,
                                 static_cast<int>(next->textCount))) {
    return false;
  }
  std::swap(p.sound, next);
  rebuildTexts(p);
  // The record of channel programs starts again at 0. Programs from a saved state come later,
  // through pendingProgram.
  std::fill(std::begin(p.programs), std::end(p.programs), uint8_t{0});
  p.portsSeen = false;  // the knobs' present positions are the new rest positions
  p.dirty = true;
  p.gmMode = gm;
  // The controllers can reach the engine only as events of a process() call, so they are left for
  // the next run().
  p.gmStart = gm;
  for (GmChannel& c : p.gm) c = GmChannel{};
  return true;
}

// Control ports: the value a port asks for, clamped and rounded to the parameter's
// integer range; NaN asks for nothing.
bool portValue(Plugin& p, float raw, const orl::ParameterInfo& info, int& value) {
  // NaN has to be caught first: it fails both range comparisons and would reach lround. With a
  // range of 0 to 127, 130.4 is reported and becomes 127, while 63.5 rounds to 64.
  if (std::isnan(raw)) return false;
  float v = raw;
  if (v < static_cast<float>(info.minimum) || v > static_cast<float>(info.maximum)) {
    complain(p, kParamRange);
    v = std::clamp(v, static_cast<float>(info.minimum), static_cast<float>(info.maximum));
  }
  value = static_cast<int>(std::lround(v));
  return true;
}

int editChannel(float raw) {
  if (std::isnan(raw)) return 0;
  // The port counts channels from 1 and the code from 0: 2.6 rounds to 3 and gives 2. Clamping
  // before rounding keeps the result a valid index into programs.
  return static_cast<int>(std::lround(std::clamp(raw, 1.0f, 16.0f))) - 1;
}

void rememberPorts(Plugin& p) {
  for (size_t i = 0; i < p.patchPorts.size(); ++i) p.patchSeen[i] = p.patchPorts[i] ? *p.patchPorts[i] : 0.0f;
  for (size_t i = 0; i < p.globalPorts.size(); ++i) p.globalSeen[i] = p.globalPorts[i] ? *p.globalPorts[i] : 0.0f;
  p.editSeen = p.editPort ? *p.editPort : 1.0f;
  p.portsSeen = true;
}

void readPorts(Plugin& p) {
  if (!p.portsSeen) {
    rememberPorts(p);
    return;
  }
  // Tested before the knobs: a knob moved in the same block as the edit channel becomes a rest
  // position and edits neither the old patch nor the new one.
  if (p.editPort && *p.editPort != p.editSeen) {
    rememberPorts(p);  // the knobs now address another patch
    return;
  }
  const int program = p.programs[editChannel(p.editSeen)];
  // Where the program's patch begins in the mirror's bank. With a negative offset the loop still
  // notes each moved knob but applies nothing.
  const long offset = patchOffset(*p.sound, program);
  for (size_t i = 0; i < p.patchPorts.size(); ++i) {
    if (!p.patchPorts[i] || *p.patchPorts[i] == p.patchSeen[i]) continue;
    // Noted before the checks, so that a refused or out-of-range value is tried once and not again
    // in every block.
    p.patchSeen[i] = *p.patchPorts[i];
    int value;
    if (offset < 0 || !portValue(p, p.patchSeen[i], p.patchInfo[i], value)) continue;
    // The engine comes first and the mirror follows only if it accepts, so that a save or an
    // export holds what is being played. Parameter i is byte i of the patch, which is why the
    // index serves both calls.
    if (p.engine->setPatchParam(program, static_cast<int>(i), value)) {
      p.sound->bank[offset + static_cast<long>(i)] = static_cast<uint8_t>(value);
      p.dirty = true;
    }
  }
  for (size_t i = 0; i < p.globalPorts.size(); ++i) {
    if (!p.globalPorts[i] || *p.globalPorts[i] == p.globalSeen[i]) continue;
    p.globalSeen[i] = *p.globalPorts[i];
    int value;
    if (!portValue(p, p.globalSeen[i], p.globalInfo[i], value)) continue;
    // The same order as for the patch, with parameter i as byte i of the globals. These edits do
    // not depend on the edit channel or its program.
    if (p.engine->setGlobalParam(static_cast<int>(i), value)) {
      p.sound->globals[i] = static_cast<uint8_t>(value);
      p.dirty = true;
    }
  }
}

bool pushEvents(Plugin& p, const GmMessage* messages, int count, uint32_t frame) {
  // A translation is queued whole or not at all. A program change in General MIDI mode makes eight
  // messages: with 4090 queued, 4098 would pass the limit, and all eight are dropped instead of
  // leaving a program without its controllers.
  if (p.events.size() + static_cast<size_t>(count) > kMaxEvents) {
    complain(p, kTooMany);
    return false;
  }
  for (int i = 0; i < count; ++i) {
    orl::MidiEvent e{};
    e.frame = frame;
    e.size = messages[i].size;
    std::memcpy(e.bytes, messages[i].bytes, sizeof e.bytes);
    p.events.push_back(e);
  }
  return true;
}

// A MIDI message from the host, checked; true when the engine should have it.
bool takeMidi(Plugin& p, const uint8_t* bytes, uint32_t size, uint32_t frame) {
  // Running status is not accepted: each event must begin with its own status byte.
  if (size == 0 || bytes[0] < 0x80) {
    complain(p, kNoStatus);
    return false;
  }
  const uint8_t status = bytes[0];
  if (status >= 0xF0) {
    complain(p, kSystem);
    return false;
  }
  // Program change and channel pressure have one data byte, the other channel messages two. Bytes
  // after these are ignored.
  const uint32_t need = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 2 : 3;
  if (size < need) {
    complain(p, kShort);
    return false;
  }
  // gmTranslate uses a data byte as an index into 128 held counts, so a value above 127 must not
  // get past this loop.
  for (uint32_t i = 1; i < need; ++i) {
    if (bytes[i] > 0x7F) {
      complain(p, kDataRange);
      return false;
    }
  }
  GmMessage translated[kGmMessagesMax];
  int count = 1;
  if (p.gmMode) {
    count = gmTranslate(p.gm[status & 0x0F], bytes, translated);
  } else {
    translated[0].size = static_cast<uint8_t>(need);
    std::memcpy(translated[0].bytes, bytes, need);
  }
  if (!pushEvents(p, translated, count, frame)) return false;
  // Reached only once the events are queued, so a program change dropped for lack of room does not
  // alter programs. On the edit channel the knobs now stand for another patch, and the next
  // readPorts takes their positions as rest.
  if ((status & 0xF0) == 0xC0) {
    const int channel = status & 0x0F;
    p.programs[channel] = bytes[1];
    p.dirty = true;
    if (channel == editChannel(p.editSeen)) p.portsSeen = false;
  }
  return true;
}

const LV2_Atom* objectValue(const Uris& u, const LV2_Atom_Object* obj, LV2_URID* property) {
  const LV2_Atom* prop = nullptr;
  const LV2_Atom* value = nullptr;
  lv2_atom_object_get(obj, u.patchProperty, &prop, u.patchValue, &value, 0);
  // Without a URID as its property the message counts as having no value, and the caller's
  // property stays 0. A missing value comes back as null too, so takePatch needs to test just the
  // returned pointer.
  if (!prop || prop->type != u.atomUrid) return nullptr;
  *property = reinterpret_cast<const LV2_Atom_URID*>(prop)->body;
  return value;
}

void takePatch(Plugin& p, const LV2_Atom_Object* obj) {
  const Uris& u = p.uris;
  if (obj->body.otype == u.patchGet) {
    p.notifyBank = true;
    return;
  }
  if (obj->body.otype != u.patchSet) return;
  LV2_URID property = 0;
  const LV2_Atom* value = objectValue(u, obj, &property);
  // The size includes the NUL: more than 1 means at least one character, and less than kPathMax
  // means sendWork will not cut the path short. The last byte is checked below before strlen sees
  // the text.
  const bool isPath = value && (value->type == u.atomPath || value->type == u.atomString) && value->size > 1 &&
                      value->size < kPathMax;
  if (!isPath || (property != u.bank && property != u.exportSong)) {
    complain(p, kBadMessage);
    return;
  }
  const char* path = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
  if (path[value->size - 1] != '\0') {
    complain(p, kBadMessage);
    return;
  }
  if (property == u.bank) {
    sendWork(p, kWorkLoad, nullptr, path);
    return;
  }
  if (p.exportBusy) {
    sendWork(p, kWorkLog, nullptr, "an export is still being written; this one was skipped");
    return;
  }
  // The worker reads this snapshot without a lock. That works because it is written here alone,
  // while exportBusy is false, and the flag stays set until the worker's reply. Meanwhile run()
  // can go on editing its own mirror.
  copySound(*p.exportSound, *p.sound);
  p.exportBusy = true;
  sendWork(p, kWorkExport, p.exportSound.get(), path);
}

void writeBankNotice(Plugin& p) {
  // Before run() the host stores the buffer's capacity in atom.size. It must be read first,
  // because writing the sequence head replaces it.
  const uint32_t capacity = p.notify->atom.size;
  lv2_atom_forge_set_buffer(&p.forge, reinterpret_cast<uint8_t*>(p.notify), capacity);
  LV2_Atom_Forge_Frame seq;
  // Written even when there is no notice, so that the host finds a valid empty sequence and not
  // the capacity it left in the header.
  lv2_atom_forge_sequence_head(&p.forge, &seq, 0);
  if (p.notifyBank) {
    LV2_Atom_Forge_Frame obj;
    lv2_atom_forge_frame_time(&p.forge, 0);
    lv2_atom_forge_object(&p.forge, &obj, 0, p.uris.patchSet);
    lv2_atom_forge_key(&p.forge, p.uris.patchProperty);
    lv2_atom_forge_urid(&p.forge, p.uris.bank);
    lv2_atom_forge_key(&p.forge, p.uris.patchValue);
    lv2_atom_forge_path(&p.forge, p.bankPath, static_cast<uint32_t>(std::strlen(p.bankPath)));
    lv2_atom_forge_pop(&p.forge, &obj);
    p.notifyBank = false;
  }
  lv2_atom_forge_pop(&p.forge, &seq);
}

void publish(Plugin& p) {
  if (!p.dirty) return;
  std::unique_lock<std::mutex> lock(p.publishLock, std::try_to_lock);
  if (!lock.owns_lock()) return;  // save() is reading: next block
  // Sound, programs, path and mode are copied under one lock, so that save() cannot combine the
  // sound of one moment with the programs of another.
  copySound(*p.published, *p.sound);
  std::memcpy(p.publishedPrograms, p.programs, sizeof p.programs);
  std::memcpy(p.publishedPath, p.bankPath, sizeof p.bankPath);
  p.publishedGm = p.gmMode;
  p.dirty = false;
}

// ---- LV2 entry points --------------------------------------------------------------

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) {
  // The unique_ptr frees the half-built plugin on each early return. The release at the end hands
  // it to the host, and cleanup deletes it.
  auto p = std::make_unique<Plugin>();
  LV2_Log_Log* log = nullptr;
  for (int i = 0; features && features[i]; ++i) {
    if (!std::strcmp(features[i]->URI, LV2_URID__map)) p->map = static_cast<LV2_URID_Map*>(features[i]->data);
    if (!std::strcmp(features[i]->URI, LV2_WORKER__schedule))
      p->schedule = static_cast<LV2_Worker_Schedule*>(features[i]->data);
    if (!std::strcmp(features[i]->URI, LV2_LOG__log)) log = static_cast<LV2_Log_Log*>(features[i]->data);
  }
  // Set up before the required features are checked, so that a missing one can still be reported.
  lv2_log_logger_init(&p->logger, p->map, log);
  if (!p->map || !p->schedule) {
    logLine(*p, "the host lacks %s; the plugin needs urid:map and work:schedule", p->map ? "work:schedule" : "urid:map");
    return nullptr;
  }
  LV2_URID_Map* m = p->map;
  auto id = [m](const char* uri) { return m->map(m->handle, uri); };
  Uris& u = p->uris;
  u.atomPath = id(LV2_ATOM__Path);
  u.atomString = id(LV2_ATOM__String);
  u.atomInt = id(LV2_ATOM__Int);
  u.atomChunk = id(LV2_ATOM__Chunk);
  u.atomSequence = id(LV2_ATOM__Sequence);
  u.atomUrid = id(LV2_ATOM__URID);
  u.atomObject = id(LV2_ATOM__Object);
  u.atomBlank = id(LV2_ATOM__Blank);
  u.atomResource = id(LV2_ATOM__Resource);
  u.midiEvent = id(LV2_MIDI__MidiEvent);
  u.patchSet = id(LV2_PATCH__Set);
  u.patchGet = id(LV2_PATCH__Get);
  u.patchProperty = id(LV2_PATCH__property);
  u.patchValue = id(LV2_PATCH__value);
  u.bank = id(kBankUri);
  u.exportSong = id(kExportUri);
  u.sound = id(kSoundUri);
  u.programs = id(kProgramsUri);
  u.builtin = id(kBuiltinUri);
  u.program = id(kProgramUri);
  lv2_atom_forge_init(&p->forge, m);

  // The negated test also refuses NaN, for which rate >= 1.0 is false.
  if (!(rate >= 1.0) || rate > static_cast<double>(orl::maxSampleRate())) {
    logLine(*p, "cannot run at %.0f Hz (1 to %u Hz)", rate, orl::maxSampleRate());
    return nullptr;
  }
  orl::EngineConfig config;
  config.sampleRate = static_cast<uint32_t>(std::lround(rate));
  config.fixedSeed = true;
  config.seed = kSeed;
  const char* why = nullptr;
  p->engine = orl::Engine::create(config, &why);
  if (!p->engine) {
    logLine(*p, "cannot create the engine at %.0f Hz: %s", rate, why ? why : "unknown reason");
    return nullptr;
  }
  for (int i = 0; i < orl::paramCount(orl::ParamScope::Patch); ++i) {
    orl::ParameterInfo info{};
    orl::paramInfo(orl::ParamScope::Patch, i, &info);
    p->patchInfo.push_back(info);
  }
  for (int i = 0; i < orl::paramCount(orl::ParamScope::Global); ++i) {
    orl::ParameterInfo info{};
    orl::paramInfo(orl::ParamScope::Global, i, &info);
    p->globalInfo.push_back(info);
  }
  // connectPort tells patch, global and latency ports apart by these sizes, so they must be final
  // before the host connects anything.
  p->patchPorts.assign(p->patchInfo.size(), nullptr);
  p->globalPorts.assign(p->globalInfo.size(), nullptr);
  p->patchSeen.assign(p->patchInfo.size(), 0.0f);
  p->globalSeen.assign(p->globalInfo.size(), 0.0f);
  p->events.reserve(kMaxEvents);
  std::fill(std::begin(p->pendingProgram), std::end(p->pendingProgram), -1);
  std::fill(std::begin(p->complainedAt), std::end(p->complainedAt), 0);

  // Every buffer the audio thread will ever use, now.
  p->sound = std::make_unique<Sound>();
  p->published = std::make_unique<Sound>();
  p->exportSound = std::make_unique<Sound>();
  auto first = std::make_unique<Sound>();
  std::string error;
  // An empty error means soundBuiltin gave no reason, and the engine's own message is logged
  // instead. On success first is left with the blank record p->sound began with, and frees it on
  // return.
  if (!soundBuiltin("gm", *first, error) || !applySound(*p, first, true)) {
    logLine(*p, "cannot load the General MIDI set: %s", error.empty() ? p->engine->lastError() : error.c_str());
    return nullptr;
  }
  std::snprintf(p->bankPath, sizeof p->bankPath, "%s", "");
  // save() reads the published copy alone: without this, a save before the first run() would store
  // a blank sound.
  publish(*p);
  return p.release();
}

void connectPort(LV2_Handle h, uint32_t port, void* data) {
  Plugin& p = *static_cast<Plugin*>(h);
  switch (port) {
    case kPortControl: p.control = static_cast<const LV2_Atom_Sequence*>(data); return;
    case kPortNotify: p.notify = static_cast<LV2_Atom_Sequence*>(data); return;
    case kPortLeft: p.out[0] = static_cast<float*>(data); return;
    case kPortRight: p.out[1] = static_cast<float*>(data); return;
    case kPortEditChannel: p.editPort = static_cast<const float*>(data); return;
    default: break;
  }
  // The parameter ports lie in one row: patch, then global, then the latency output. With 50 patch
  // and 10 global parameters, i = 53 would be global parameter 3 and i = 60 the latency. A changed
  // parameter count therefore shifts the ports behind it. Numbers past the row are ignored.
  const size_t i = port - kPortFirstParam;
  if (i < p.patchPorts.size()) {
    p.patchPorts[i] = static_cast<const float*>(data);
  } else if (i - p.patchPorts.size() < p.globalPorts.size()) {
    p.globalPorts[i - p.patchPorts.size()] = static_cast<const float*>(data);
  } else if (i == p.patchPorts.size() + p.globalPorts.size()) {
    p.latencyPort = static_cast<float*>(data);
  }
}

void activate(LV2_Handle h) {
  Plugin& p = *static_cast<Plugin*>(h);
  // The mirror and pendingProgram are left alone, so programs restored before activation still go
  // out in the first run().
  p.engine->reset();
  std::fill(std::begin(p.programs), std::end(p.programs), uint8_t{0});
  p.portsSeen = false;
  p.dirty = true;
}

void run(LV2_Handle h, uint32_t frames) {
  Plugin& p = *static_cast<Plugin*>(h);
  p.events.clear();
  // Queued ahead of the waiting programs and the host's events, all at frame 0, so the channels
  // have their controllers before the first note.
  if (p.gmStart) {
    for (int c = 0; c < kChannels; ++c) {
      GmMessage m[8];
      pushEvents(p, m, gmControllers(p.gm[c], c, m), 0);
    }
    p.gmStart = false;
  }
  for (int c = 0; c < kChannels; ++c) {
    if (p.pendingProgram[c] < 0) continue;
    const uint8_t msg[2] = {static_cast<uint8_t>(0xC0 | c), static_cast<uint8_t>(p.pendingProgram[c] & 0x7F)};
    // Goes the way of a host message, which records the program and, in General MIDI mode, adds
    // the seven controllers. Being before readPorts, it lets the knobs come to rest on the
    // restored program in this same block.
    takeMidi(p, msg, 2, 0);
    p.pendingProgram[c] = -1;
  }
  readPorts(p);
  if (p.control) {
    LV2_ATOM_SEQUENCE_FOREACH(p.control, ev) {
      // A negative time is taken as 0 before the cast, which would turn it into a huge offset.
      const uint32_t frame = ev->time.frames < 0 ? 0 : std::min<uint32_t>(static_cast<uint32_t>(ev->time.frames), frames);
      if (ev->body.type == p.uris.midiEvent) {
        takeMidi(p, static_cast<const uint8_t*>(LV2_ATOM_BODY_CONST(&ev->body)), ev->body.size, frame);
      } else if (ev->body.type == p.uris.atomObject || ev->body.type == p.uris.atomBlank ||
                 ev->body.type == p.uris.atomResource) {
        takePatch(p, reinterpret_cast<const LV2_Atom_Object*>(&ev->body));
      }
    }
  }
  // Offsets must not go backwards: a late event is taken where the previous one was.
  for (size_t i = 1; i < p.events.size(); ++i) p.events[i].frame = std::max(p.events[i].frame, p.events[i - 1].frame);
  p.engine->process(p.out[0], p.out[1], frames, p.events.data(), static_cast<uint32_t>(p.events.size()));
  if (p.notify) writeBankNotice(p);
  if (p.latencyPort) *p.latencyPort = static_cast<float>(p.engine->latencyFrames());
  p.framesRun += frames;
  // Comes last, so that the copy includes this block's edits and program changes.
  publish(p);
}

void cleanup(LV2_Handle h) { delete static_cast<Plugin*>(h); }

// ---- Worker ------------------------------------------------------------------------

LV2_Worker_Status work(LV2_Handle h, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                       uint32_t size, const void* data) {
  Plugin& p = *static_cast<Plugin*>(h);
  if (size < sizeof(WorkHeader)) return LV2_WORKER_ERR_UNKNOWN;
  WorkHeader head;
  std::memcpy(&head, data, sizeof head);
  // strnlen stops at the end of the message, so a text without a NUL cannot be read past it, and a
  // bare header gives an empty string.
  const std::string text(static_cast<const char*>(data) + sizeof head,
                         strnlen(static_cast<const char*>(data) + sizeof head, size - sizeof head));
  switch (head.kind) {
    case kWorkLog:
      logLine(p, "%s", text.c_str());
      return LV2_WORKER_SUCCESS;
    case kWorkFree:
      delete head.sound;
      return LV2_WORKER_SUCCESS;
    case kWorkLoad: {
      // Loaded into a record of its own, because run() may be playing and editing p.sound at the
      // same time.
      auto next = std::make_unique<Sound>();
      std::string error;
      if (!soundFromFile(text, *next, error)) {
        logLine(p, "%s; the previous sound is kept", error.c_str());
        return LV2_WORKER_SUCCESS;
      }
      uint8_t msg[sizeof(WorkHeader) + kPathMax] = {};
      // From here the message owns the record, and workResponse takes it over. If respond fails,
      // this is the last pointer to it, so it is deleted here.
      WorkHeader reply{kWorkLoaded, next.release()};
      std::memcpy(msg, &reply, sizeof reply);
      std::memcpy(msg + sizeof reply, text.c_str(), std::min(text.size(), kPathMax - 1));
      if (respond(handle, static_cast<uint32_t>(sizeof reply + std::min(text.size(), kPathMax - 1) + 1), msg) !=
          LV2_WORKER_SUCCESS) {
        delete reply.sound;
        logLine(p, "'%s': the host did not take the loaded bank; the previous sound is kept", text.c_str());
      }
      return LV2_WORKER_SUCCESS;
    }
    case kWorkExport: {
      std::string error;
      if (exportSongText(*head.sound, text, error)) {
        lv2_log_note(&p.logger, "orlundfey: wrote the sound to '%s'\n", text.c_str());
      } else {
        logLine(p, "%s", error.c_str());
      }
      // Sent after a failed export as well: this reply is what clears exportBusy, and without it
      // later exports would be skipped.
      WorkHeader reply{kWorkExported, nullptr};
      respond(handle, sizeof reply, &reply);
      return LV2_WORKER_SUCCESS;
    }
    default:
      return LV2_WORKER_ERR_UNKNOWN;
  }
}

// The host calls this in the context of run(), so it may change the engine and the mirror without
// a lock, but must leave freeing to the worker.
LV2_Worker_Status workResponse(LV2_Handle h, uint32_t size, const void* data) {
  Plugin& p = *static_cast<Plugin*>(h);
  if (size < sizeof(WorkHeader)) return LV2_WORKER_ERR_UNKNOWN;
  WorkHeader head;
  std::memcpy(&head, data, sizeof head);
  if (head.kind == kWorkExported) {
    p.exportBusy = false;
    return LV2_WORKER_SUCCESS;
  }
  if (head.kind != kWorkLoaded) return LV2_WORKER_ERR_UNKNOWN;
  std::unique_ptr<Sound> next(head.sound);
  const char* path = static_cast<const char*>(data) + sizeof head;
  // A bank from a file turns General MIDI translation off, whatever was playing before.
  if (applySound(p, next, false)) {
    const size_t n = strnlen(path, std::min<size_t>(size - sizeof head, kPathMax - 1));
    std::memcpy(p.bankPath, path, n);
    p.bankPath[n] = '\0';
    p.notifyBank = true;
  } else {
    sendWork(p, kWorkLog, nullptr, "the engine refused the loaded bank; the previous sound is kept");
  }
  // Whichever sound is not playing now goes back to the worker to be freed.
  sendWork(p, kWorkFree, next.release(), nullptr);
  return LV2_WORKER_SUCCESS;
}

// ---- State -------------------------------------------------------------------------

LV2_State_Status save(LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t,
                      const LV2_Feature* const*) {
  Plugin& p = *static_cast<Plugin*>(h);
  auto snapshot = std::make_unique<Sound>();
  uint8_t programs[kChannels];
  std::string path;
  bool gm;
  {
    // Only copying happens under the lock. The snapshot is allocated before it and the image built
    // after it, so that publish() is kept out for as short a time as possible.
    std::lock_guard<std::mutex> lock(p.publishLock);
    gm = p.publishedGm;
    // A bytewise copy of the whole record: Sound must stay free of members that own memory.
    std::memcpy(snapshot.get(), p.published.get(), sizeof(Sound));
    std::memcpy(programs, p.publishedPrograms, sizeof programs);
    path = p.publishedPath;
  }
  std::vector<uint8_t> image;
  try {
    image = soundToImage(*snapshot);
  } catch (const std::exception& e) {
    logLine(p, "cannot save the sound: %s", e.what());
    return LV2_STATE_ERR_UNKNOWN;
  }
  const uint32_t flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
  store(handle, p.uris.sound, image.data(), image.size(), p.uris.atomChunk, flags);
  store(handle, p.uris.programs, programs, sizeof programs, p.uris.atomChunk, flags);
  store(handle, p.uris.bank, path.c_str(), path.size() + 1, p.uris.atomString, flags);
  // The image is stored for the built-in set too, as its patches may have been edited. This key
  // tells restore to turn the translation on again; its size of 3 includes the NUL.
  if (gm) store(handle, p.uris.builtin, "gm", 3, p.uris.atomString, flags);  // plays General MIDI
  return LV2_STATE_SUCCESS;
}

LV2_State_Status restore(LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t,
                         const LV2_Feature* const*) {
  Plugin& p = *static_cast<Plugin*>(h);
  const Uris& u = p.uris;
  size_t size = 0;
  uint32_t type = 0, flags = 0;
  auto next = std::make_unique<Sound>();
  std::string error;
  bool have = false;
  bool gm = false;
  std::string origin;
  // Overwrites the size, type and flags shared by the retrieve calls, so the image has to be
  // parsed before this is called.
  auto builtinName = [&]() -> std::string {
    const void* name = retrieve(handle, u.builtin, &size, &type, &flags);
    if (!name || type != u.atomString) return "";
    return std::string(static_cast<const char*>(name), strnlen(static_cast<const char*>(name), size));
  };

  // A stored image takes precedence, and the built-in name then just decides the MIDI mode. A name
  // without an image, as a preset may have, loads that set fresh.
  if (const void* image = retrieve(handle, u.sound, &size, &type, &flags)) {
    if (type != u.atomChunk) {
      error = "the saved sound is not a byte chunk";
    } else {
      have = soundFromImage(static_cast<const uint8_t*>(image), size, *next, error, "the saved sound");
    }
    if (const void* path = retrieve(handle, u.bank, &size, &type, &flags)) {
      if (type == u.atomString || type == u.atomPath) origin.assign(static_cast<const char*>(path), strnlen(static_cast<const char*>(path), size));
    }
    gm = builtinName() == "gm";
  } else if (retrieve(handle, u.builtin, &size, &type, &flags)) {
    const std::string name = builtinName();
    have = soundBuiltin(name, *next, error);
    gm = name == "gm";
  } else {
    // Port values only (a host's default state, a preset of control settings).
    return LV2_STATE_SUCCESS;
  }
  if (!have) {
    logLine(p, "cannot restore the state: %s; the previous sound is kept", error.c_str());
    return LV2_STATE_ERR_UNKNOWN;
  }
  // Everything so far went into next, so each failure up to here leaves the sound, path and
  // programs as they were.
  if (!applySound(p, next, gm)) {
    logLine(p, "cannot restore the state: %s; the previous sound is kept", p.engine->lastError());
    return LV2_STATE_ERR_UNKNOWN;
  }
  std::snprintf(p.bankPath, sizeof p.bankPath, "%s", origin.c_str());
  if (const void* programs = retrieve(handle, u.programs, &size, &type, &flags)) {
    if (type == u.atomChunk && size == kChannels) {
      // Left for the next run(), which sends them as program changes. The mask keeps each a valid
      // MIDI data byte.
      for (int c = 0; c < kChannels; ++c) p.pendingProgram[c] = static_cast<const uint8_t*>(programs)[c] & 0x7F;
    } else {
      logLine(p, "the saved channel programs are malformed; every channel starts on program 0");
    }
  }
  if (const void* program = retrieve(handle, u.program, &size, &type, &flags)) {
    if (type == u.atomInt && size == sizeof(int32_t)) {
      int32_t v;
      std::memcpy(&v, program, sizeof v);
      // One program for all sixteen channels. It is read last and so replaces the list above; 200
      // would become 127.
      for (int c = 0; c < kChannels; ++c) p.pendingProgram[c] = std::clamp(v, 0, 127);
    }
  }
  p.engine->reset();
  p.notifyBank = true;
  publish(p);
  return LV2_STATE_SUCCESS;
}

const void* extensionData(const char* uri) {
  // Static, because the host keeps using the returned pointer after this call. The null is the
  // optional end_run.
  static const LV2_Worker_Interface worker = {work, workResponse, nullptr};
  static const LV2_State_Interface state = {save, restore};
  if (!std::strcmp(uri, LV2_WORKER__interface)) return &worker;
  if (!std::strcmp(uri, LV2_STATE__interface)) return &state;
  return nullptr;
}

const LV2_Descriptor kDescriptor = {ORL_PLUGIN_URI, instantiate, connectPort, activate, run, nullptr, cleanup, extensionData};

}  // namespace
}  // namespace orlplug

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  // Hosts count the index up from 0 until they get null, so this announces a single plugin.
  return index == 0 ? &orlplug::kDescriptor : nullptr;
}
