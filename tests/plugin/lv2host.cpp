// A small LV2 host on lilv for the plugin's tests (not shipped): loads the bundle found on
// LV2_PATH, instantiates the instrument at a rate, sets its bank, controls and state,
// feeds it a schedule of MIDI events in blocks of chosen sizes and writes what it
// renders as raw little-endian float32 stereo.
//
// The schedule is the output of `orlundfey events FILE`: one line per sequencer tick
// with the samples (at 44,100 Hz) to the next tick and the MIDI bytes of the tick. An
// event's frame at another rate is its 44.1 kHz sample position scaled and rounded.
//
// The worker runs synchronously between blocks, as a host's worker thread would have
// finished it by the next cycle; so a render does not depend on thread timing.
//
// Options (in any order):
//   --rate HZ               sample rate (44100)
//   --events FILE           the schedule; without one, only --frames of silence
//   --frames N              frames to render after the schedule's end (0)
//   --blocks SPEC           1, 64, 1000, 4096, ... or random:SEED (64)
//   --bank PATH             set the bank property (repeatable, in order)
//   --preset URI            load a preset of the plugin first
//   --set SYMBOL=VALUE      move a control port after the bank is in (repeatable)
//   --restore DIR           then restore the state saved in DIR/state.ttl
//   --save DIR              save the state into DIR/state.ttl before rendering
//   --export PATH           set the export property before rendering
//   --raw HEX               also send these raw MIDI bytes as one event at frame 0 of the render
//   --sysex                 also send a SysEx message at frame 0
//   --twin HZ               run a second instance at HZ beside the first, block for block,
//                           playing notes of its own (its output is dropped)
//   --out FILE              where the frames go
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// Allocations inside the plugin's run() and work_response(), counted: the host's own (its worker queue) are
// left out. malloc is interposed for the whole process, the plugin's operator new included.
// The first block counts too: the engine keeps no per-thread state to set up.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
namespace {
bool gInRun = false;
long gRunAllocations = 0;
}  // namespace
extern "C" void* malloc(size_t n) {
  if (gInRun) ++gRunAllocations;
  return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t m) {
  if (gInRun) ++gRunAllocations;
  return __libc_calloc(n, m);
}
extern "C" void* realloc(void* p, size_t n) {
  if (gInRun) ++gRunAllocations;
  return __libc_realloc(p, n);
}

namespace {

constexpr const char* kPluginUri = "urn:orlundfey:instrument";
constexpr uint32_t kAtomCapacity = 1 << 16;
constexpr uint32_t kMaxBlock = 8192;

[[noreturn]] void die(const std::string& why) {
  std::cerr << "lv2host: " << why << "\n";
  std::exit(2);
}

// URID map.
std::map<std::string, LV2_URID> gIds;
std::vector<std::string> gUris{""};
LV2_URID mapUri(LV2_URID_Map_Handle, const char* uri) {
  auto it = gIds.find(uri);
  if (it != gIds.end()) return it->second;
  gUris.emplace_back(uri);
  return gIds[uri] = static_cast<LV2_URID>(gUris.size() - 1);
}
const char* unmapUri(LV2_URID_Unmap_Handle, LV2_URID id) { return id < gUris.size() ? gUris[id].c_str() : nullptr; }

// Log: every line the plugin writes, tagged, on stderr.
int logVprintf(LV2_Log_Handle, LV2_URID type, const char* fmt, va_list args) {
  std::fprintf(stderr, "[plugin %s] ", unmapUri(nullptr, type));
  return std::vfprintf(stderr, fmt, args);
}
int logPrintf(LV2_Log_Handle h, LV2_URID type, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const int n = logVprintf(h, type, fmt, args);
  va_end(args);
  return n;
}

// Worker, run in step with the blocks.
std::deque<std::vector<uint8_t>> gJobs, gResponses;
LV2_Worker_Status scheduleWork(LV2_Worker_Schedule_Handle, uint32_t size, const void* data) {
  const bool inRun = gInRun;
  gInRun = false;
  gJobs.emplace_back(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  gInRun = inRun;
  return LV2_WORKER_SUCCESS;
}
LV2_Worker_Status respond(LV2_Worker_Respond_Handle, uint32_t size, const void* data) {
  gResponses.emplace_back(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  return LV2_WORKER_SUCCESS;
}

// The second instance's worker queue.
std::deque<std::vector<uint8_t>> gTwinJobs;
LV2_Worker_Status scheduleTwin(LV2_Worker_Schedule_Handle, uint32_t size, const void* data) {
  gTwinJobs.emplace_back(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  return LV2_WORKER_SUCCESS;
}

struct Event {
  uint64_t frame;
  std::vector<uint8_t> bytes;
};

int dataBytes(uint8_t status) {
  switch (status & 0xF0) {
    case 0xC0:
    case 0xD0: return 1;
    case 0xF0: return 0;
    default: return 2;
  }
}

// The `orlundfey events` schedule: complete messages at their 44.1 kHz sample positions.
std::vector<Event> readSchedule(const std::string& path, uint64_t& total) {
  std::ifstream in(path);
  if (!in) die("cannot read " + path);
  std::vector<Event> events;
  std::string line;
  uint64_t at = 0;
  uint8_t running = 0;
  total = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string tick, samples;
    fields >> tick >> samples;
    if (tick == "ticks" || tick.empty()) continue;
    std::vector<uint8_t> stream;
    std::string hex;
    while (fields >> hex) stream.push_back(static_cast<uint8_t>(std::stoul(hex, nullptr, 16)));
    for (size_t i = 0; i < stream.size();) {
      if (stream[i] == 0xFD) break;
      if (stream[i] >= 0x80) running = stream[i++];
      if (running < 0x80) die("schedule: a data byte before any status");
      const int n = dataBytes(running);
      if (i + static_cast<size_t>(n) > stream.size()) die("schedule: a message cut short");
      Event e{at, {running}};
      for (int k = 0; k < n; ++k) e.bytes.push_back(stream[i + static_cast<size_t>(k)]);
      i += static_cast<size_t>(n);
      events.push_back(e);
    }
    if (samples != "end") at += std::stoull(samples);
  }
  total = at;
  return events;
}

struct Host {
  LilvWorld* world = nullptr;
  const LilvPlugin* plugin = nullptr;
  LilvInstance* instance = nullptr;
  const LV2_Worker_Interface* worker = nullptr;
  std::map<std::string, uint32_t> symbols;
  std::vector<float> controls;
  std::vector<float> left, right;
  std::vector<uint8_t> input, notify;  // atom sequences
  LV2_Atom_Forge forge{};
  LV2_Atom_Forge_Frame sequence{};  // the forge updates the input sequence's size through it
  uint32_t inputPort = 0, notifyPort = 0;
};

void drainWorker(Host& h) {
  while (!gJobs.empty() || !gResponses.empty()) {
    while (!gJobs.empty()) {
      std::vector<uint8_t> job = std::move(gJobs.front());
      gJobs.pop_front();
      h.worker->work(lilv_instance_get_handle(h.instance), respond, nullptr, static_cast<uint32_t>(job.size()), job.data());
    }
    while (!gResponses.empty()) {
      std::vector<uint8_t> r = std::move(gResponses.front());
      gResponses.pop_front();
      gInRun = true;  // a response is the audio thread's
      h.worker->work_response(lilv_instance_get_handle(h.instance), static_cast<uint32_t>(r.size()), r.data());
      gInRun = false;
    }
  }
}

// The input sequence, begun empty.
void beginInput(Host& h) {
  lv2_atom_forge_set_buffer(&h.forge, h.input.data(), h.input.size());
  lv2_atom_forge_sequence_head(&h.forge, &h.sequence, 0);
}

void addMidi(Host& h, uint32_t frame, const uint8_t* bytes, uint32_t size) {
  lv2_atom_forge_frame_time(&h.forge, frame);
  lv2_atom_forge_atom(&h.forge, size, mapUri(nullptr, LV2_MIDI__MidiEvent));
  lv2_atom_forge_write(&h.forge, bytes, size);  // padded to 8 bytes by the forge
}

void addPathSet(Host& h, const char* property, const std::string& path) {
  lv2_atom_forge_frame_time(&h.forge, 0);
  LV2_Atom_Forge_Frame obj;
  lv2_atom_forge_object(&h.forge, &obj, 0, mapUri(nullptr, LV2_PATCH__Set));
  lv2_atom_forge_key(&h.forge, mapUri(nullptr, LV2_PATCH__property));
  lv2_atom_forge_urid(&h.forge, mapUri(nullptr, property));
  lv2_atom_forge_key(&h.forge, mapUri(nullptr, LV2_PATCH__value));
  lv2_atom_forge_path(&h.forge, path.c_str(), static_cast<uint32_t>(path.size()));
  lv2_atom_forge_pop(&h.forge, &obj);
}

void runBlock(Host& h, uint32_t frames) {
  // The sequence's size field was kept by the forge; the notify port gets its capacity.
  auto* note = reinterpret_cast<LV2_Atom*>(h.notify.data());
  note->size = static_cast<uint32_t>(h.notify.size() - sizeof(LV2_Atom));
  note->type = mapUri(nullptr, LV2_ATOM__Chunk);
  gInRun = true;
  lilv_instance_run(h.instance, frames);
  gInRun = false;
  drainWorker(h);
}

// A setup step: only what is in the input sequence, no frames.
void step(Host& h) {
  runBlock(h, 0);
  beginInput(h);
}

const void* portValue(const char* symbol, void* data, uint32_t* size, uint32_t* type) {
  Host& h = *static_cast<Host*>(data);
  auto it = h.symbols.find(symbol);
  if (it == h.symbols.end()) return nullptr;
  *size = sizeof(float);
  *type = mapUri(nullptr, LV2_ATOM__Float);
  return &h.controls[it->second];
}

void setPortValue(const char* symbol, void* data, const void* value, uint32_t size, uint32_t type) {
  Host& h = *static_cast<Host*>(data);
  auto it = h.symbols.find(symbol);
  if (it == h.symbols.end() || size != sizeof(float) || type != mapUri(nullptr, LV2_ATOM__Float)) return;
  std::memcpy(&h.controls[it->second], value, sizeof(float));
}

std::vector<uint32_t> blockSizes(const std::string& spec, uint64_t total) {
  std::vector<uint32_t> sizes;
  if (spec.rfind("random:", 0) == 0) {
    uint64_t x = std::stoull(spec.substr(7)) * 2654435761u + 1;
    for (uint64_t done = 0; done < total;) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      // Mostly small and middling blocks, now and then the largest.
      const uint32_t ceilings[4] = {16, 512, 2048, kMaxBlock};
      const uint32_t n = 1 + static_cast<uint32_t>((x >> 8) % ceilings[x & 3]);
      sizes.push_back(n);
      done += n;
    }
  } else {
    const uint32_t n = static_cast<uint32_t>(std::stoul(spec));
    if (n < 1 || n > kMaxBlock) die("block size outside 1.." + std::to_string(kMaxBlock));
    for (uint64_t done = 0; done < total; done += n) sizes.push_back(n);
  }
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t rate = 44100;
  std::vector<std::string> banks;
  std::string eventsPath, blocks = "64", preset, restoreDir, saveDir, exportPath, outPath, raw;
  uint64_t extraFrames = 0;
  uint32_t twinRate = 0;
  bool sysex = false;
  std::vector<std::pair<std::string, float>> sets;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) die(a + " wants a value");
      return argv[++i];
    };
    if (a == "--rate") rate = static_cast<uint32_t>(std::stoul(next()));
    else if (a == "--events") eventsPath = next();
    else if (a == "--frames") extraFrames = std::stoull(next());
    else if (a == "--blocks") blocks = next();
    else if (a == "--bank") banks.push_back(next());
    else if (a == "--preset") preset = next();
    else if (a == "--restore") restoreDir = next();
    else if (a == "--save") saveDir = next();
    else if (a == "--export") exportPath = next();
    else if (a == "--out") outPath = next();
    else if (a == "--raw") raw = next();
    else if (a == "--sysex") sysex = true;
    else if (a == "--twin") twinRate = static_cast<uint32_t>(std::stoul(next()));
    else if (a == "--set") {
      const std::string s = next();
      const size_t eq = s.find('=');
      if (eq == std::string::npos) die("--set wants SYMBOL=VALUE");
      sets.emplace_back(s.substr(0, eq), std::stof(s.substr(eq + 1)));
    } else {
      die("unknown option " + a);
    }
  }

  Host h;
  h.world = lilv_world_new();
  lilv_world_load_all(h.world);
  LilvNode* uri = lilv_new_uri(h.world, kPluginUri);
  h.plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(h.world), uri);
  if (!h.plugin) die("the plugin is not on LV2_PATH");

  LV2_URID_Map map{nullptr, mapUri};
  LV2_URID_Unmap unmap{nullptr, unmapUri};
  LV2_Worker_Schedule schedule{nullptr, scheduleWork};
  LV2_Log_Log log{nullptr, logPrintf, logVprintf};
  const LV2_Feature mapF{LV2_URID__map, &map}, unmapF{LV2_URID__unmap, &unmap},
      schedF{LV2_WORKER__schedule, &schedule}, logF{LV2_LOG__log, &log};
  const LV2_Feature* features[] = {&mapF, &unmapF, &schedF, &logF, nullptr};

  h.instance = lilv_plugin_instantiate(h.plugin, rate, features);
  if (!h.instance) die("the plugin did not instantiate at " + std::to_string(rate) + " Hz");
  h.worker = static_cast<const LV2_Worker_Interface*>(lilv_instance_get_extension_data(h.instance, LV2_WORKER__interface));
  if (!h.worker) die("the plugin has no worker interface");

  const uint32_t ports = lilv_plugin_get_num_ports(h.plugin);
  h.controls.assign(ports, 0.0f);
  std::vector<float> mins(ports), maxs(ports), defs(ports);
  lilv_plugin_get_port_ranges_float(h.plugin, mins.data(), maxs.data(), defs.data());
  h.left.assign(kMaxBlock, 0.0f);
  h.right.assign(kMaxBlock, 0.0f);
  h.input.assign(kAtomCapacity, 0);
  h.notify.assign(kAtomCapacity, 0);
  LilvNode* audio = lilv_new_uri(h.world, LV2_CORE__AudioPort);
  LilvNode* control = lilv_new_uri(h.world, LV2_CORE__ControlPort);
  LilvNode* atomPort = lilv_new_uri(h.world, LV2_ATOM__AtomPort);
  LilvNode* input = lilv_new_uri(h.world, LV2_CORE__InputPort);
  int audioSeen = 0;
  for (uint32_t i = 0; i < ports; ++i) {
    const LilvPort* port = lilv_plugin_get_port_by_index(h.plugin, i);
    h.symbols[lilv_node_as_string(lilv_port_get_symbol(h.plugin, port))] = i;
    if (lilv_port_is_a(h.plugin, port, audio)) {
      lilv_instance_connect_port(h.instance, i, audioSeen++ == 0 ? h.left.data() : h.right.data());
    } else if (lilv_port_is_a(h.plugin, port, control)) {
      h.controls[i] = defs[i];
      lilv_instance_connect_port(h.instance, i, &h.controls[i]);
    } else if (lilv_port_is_a(h.plugin, port, atomPort)) {
      if (lilv_port_is_a(h.plugin, port, input)) {
        h.inputPort = i;
        lilv_instance_connect_port(h.instance, i, h.input.data());
      } else {
        h.notifyPort = i;
        lilv_instance_connect_port(h.instance, i, h.notify.data());
      }
    }
  }
  lv2_atom_forge_init(&h.forge, &map);
  lilv_instance_activate(h.instance);
  beginInput(h);

  const LV2_Feature* stateFeatures[] = {&mapF, &unmapF, &logF, nullptr};
  if (!preset.empty()) {
    LilvNode* node = lilv_new_uri(h.world, preset.c_str());
    lilv_world_load_resource(h.world, node);
    LilvState* state = lilv_state_new_from_world(h.world, &map, node);
    if (!state) die("no preset " + preset);
    lilv_state_restore(state, h.instance, setPortValue, &h, 0, stateFeatures);
    lilv_state_free(state);
    lilv_node_free(node);
  }
  for (const std::string& bank : banks) {
    addPathSet(h, "urn:orlundfey:bank", bank);
    step(h);
  }
  if (!restoreDir.empty()) {
    LilvState* state = lilv_state_new_from_file(h.world, &map, nullptr, (restoreDir + "/state.ttl").c_str());
    if (!state) {
      std::cerr << "lv2host: lilv cannot read the state in " << restoreDir << "\n";
    } else {
      lilv_state_restore(state, h.instance, setPortValue, &h, 0, stateFeatures);
      lilv_state_free(state);
    }
  }
  step(h);  // the ports' rest positions taken
  for (const auto& [symbol, value] : sets) {
    auto it = h.symbols.find(symbol);
    if (it == h.symbols.end()) die("no port " + symbol);
    h.controls[it->second] = value;
  }
  step(h);  // the moved controls edit the sound
  if (!exportPath.empty()) {
    addPathSet(h, "urn:orlundfey:exportSong", exportPath);
    step(h);
  }
  if (!saveDir.empty()) {
    LilvState* state = lilv_state_new_from_instance(h.plugin, h.instance, &map, nullptr, saveDir.c_str(),
                                                    saveDir.c_str(), saveDir.c_str(), portValue, &h,
                                                    LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, stateFeatures);
    if (!state || lilv_state_save(h.world, &map, &unmap, state, nullptr, saveDir.c_str(), "state.ttl") != 0) {
      die("cannot save the state into " + saveDir);
    }
    lilv_state_free(state);
  }

  uint64_t scheduleFrames = 0;
  std::vector<Event> events;
  if (!eventsPath.empty()) events = readSchedule(eventsPath, scheduleFrames);
  for (Event& e : events) e.frame = (e.frame * rate + 22050) / 44100;
  const uint64_t total = (scheduleFrames * rate + 22050) / 44100 + extraFrames;
  if (!raw.empty()) {
    Event e{0, {}};
    for (size_t i = 0; i + 1 < raw.size(); i += 2) e.bytes.push_back(static_cast<uint8_t>(std::stoul(raw.substr(i, 2), nullptr, 16)));
    events.insert(events.begin(), e);
  }
  if (sysex) events.insert(events.begin(), Event{0, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}});

  // The twin: the same plugin at another rate, on the General MIDI set it starts with,
  // played a chord at the start of every block of the first.
  LilvInstance* twin = nullptr;
  const LV2_Worker_Interface* twinWorker = nullptr;
  LV2_Worker_Schedule twinSchedule{nullptr, scheduleTwin};
  const LV2_Feature twinSchedF{LV2_WORKER__schedule, &twinSchedule};
  const LV2_Feature* twinFeatures[] = {&mapF, &unmapF, &twinSchedF, &logF, nullptr};
  std::vector<float> twinControls(ports), twinLeft(kMaxBlock), twinRight(kMaxBlock);
  std::vector<uint8_t> twinInput(kAtomCapacity), twinNotify(kAtomCapacity);
  LV2_Atom_Forge twinForge;
  LV2_Atom_Forge_Frame twinSequence;
  lv2_atom_forge_init(&twinForge, &map);
  if (twinRate) {
    twin = lilv_plugin_instantiate(h.plugin, twinRate, twinFeatures);
    if (!twin) die("the twin did not instantiate at " + std::to_string(twinRate) + " Hz");
    twinWorker = static_cast<const LV2_Worker_Interface*>(lilv_instance_get_extension_data(twin, LV2_WORKER__interface));
    int audioTwin = 0;
    for (uint32_t i = 0; i < ports; ++i) {
      const LilvPort* port = lilv_plugin_get_port_by_index(h.plugin, i);
      if (lilv_port_is_a(h.plugin, port, audio)) {
        lilv_instance_connect_port(twin, i, audioTwin++ == 0 ? twinLeft.data() : twinRight.data());
      } else if (lilv_port_is_a(h.plugin, port, control)) {
        twinControls[i] = defs[i];
        lilv_instance_connect_port(twin, i, &twinControls[i]);
      } else if (i == h.inputPort) {
        lilv_instance_connect_port(twin, i, twinInput.data());
      } else {
        lilv_instance_connect_port(twin, i, twinNotify.data());
      }
    }
    lilv_instance_activate(twin);
  }
  uint32_t twinBlock = 0;
  auto runTwin = [&](uint32_t n) {
    lv2_atom_forge_set_buffer(&twinForge, twinInput.data(), twinInput.size());
    lv2_atom_forge_sequence_head(&twinForge, &twinSequence, 0);
    const uint8_t chord[3][3] = {{0x90, 60, 100}, {0x91, 64, 90}, {0x92, 67, 80}};
    const uint8_t& key = chord[twinBlock % 3][1];
    uint8_t msg[3] = {chord[twinBlock % 3][0], key, static_cast<uint8_t>(twinBlock % 2 ? 0 : chord[twinBlock % 3][2])};
    lv2_atom_forge_frame_time(&twinForge, 0);
    lv2_atom_forge_atom(&twinForge, 3, mapUri(nullptr, LV2_MIDI__MidiEvent));
    lv2_atom_forge_write(&twinForge, msg, 3);
    ++twinBlock;
    auto* note = reinterpret_cast<LV2_Atom*>(twinNotify.data());
    note->size = static_cast<uint32_t>(twinNotify.size() - sizeof(LV2_Atom));
    note->type = mapUri(nullptr, LV2_ATOM__Chunk);
    lilv_instance_run(twin, n);
    while (!gTwinJobs.empty()) {
      std::vector<uint8_t> job = std::move(gTwinJobs.front());
      gTwinJobs.pop_front();
      twinWorker->work(lilv_instance_get_handle(twin), respond, nullptr, static_cast<uint32_t>(job.size()), job.data());
      while (!gResponses.empty()) {
        std::vector<uint8_t> r = std::move(gResponses.front());
        gResponses.pop_front();
        twinWorker->work_response(lilv_instance_get_handle(twin), static_cast<uint32_t>(r.size()), r.data());
      }
    }
  };

  FILE* out = outPath.empty() ? nullptr : std::fopen(outPath.c_str(), "wb");
  if (!outPath.empty() && !out) die("cannot write " + outPath);
  size_t next = 0;
  uint64_t pos = 0;
  std::vector<float> frames(2 * kMaxBlock);
  for (uint32_t n : blockSizes(blocks, total)) {
    n = static_cast<uint32_t>(std::min<uint64_t>(n, total - pos));
    while (next < events.size() && events[next].frame < pos + n) {
      const Event& e = events[next++];
      addMidi(h, static_cast<uint32_t>(e.frame - pos), e.bytes.data(), static_cast<uint32_t>(e.bytes.size()));
    }
    runBlock(h, n);
    beginInput(h);
    if (twin) runTwin(n);
    for (uint32_t i = 0; i < n; ++i) {
      frames[2 * i] = h.left[i];
      frames[2 * i + 1] = h.right[i];
    }
    if (out && std::fwrite(frames.data(), sizeof(float), 2 * n, out) != 2 * n) die("cannot write " + outPath);
    pos += n;
  }
  if (out && std::fclose(out) != 0) die("cannot write " + outPath);
  if (gRunAllocations != 0) die("the plugin allocated " + std::to_string(gRunAllocations) + " times in run()");

  if (twin) {
    lilv_instance_deactivate(twin);
    lilv_instance_free(twin);
  }
  lilv_instance_deactivate(h.instance);
  lilv_instance_free(h.instance);
  for (LilvNode* n : {uri, audio, control, atomPort, input}) lilv_node_free(n);
  lilv_world_free(h.world);
  return 0;
}
