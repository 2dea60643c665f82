// The C interface: a thin shell over orl::Engine. The handle is the Engine itself, and
// the event and parameter records have the same layout as their C++ namesakes.
#include "orlundfey/engine_c.h"

#include <cstddef>

#include "orlundfey/engine.h"

// orl_engine_process hands the caller's orl_event array to the engine by pointer cast, with no
// conversion. Size and field offsets must therefore agree, and a field changed in only one of the
// two structs stops the build here instead of garbling events at run time.
static_assert(sizeof(orl_event) == sizeof(orl::MidiEvent) && offsetof(orl_event, size) == offsetof(orl::MidiEvent, size) &&
              offsetof(orl_event, bytes) == offsetof(orl::MidiEvent, bytes));

namespace {

// The handle holds no wrapper object, so these casts only undo the one at the end of
// orl_engine_create. A null handle stays null, and the calls below go through it unchecked.
orl::Engine* cast(orl_engine* e) { return reinterpret_cast<orl::Engine*>(e); }
const orl::Engine* cast(const orl_engine* e) { return reinterpret_cast<const orl::Engine*>(e); }
// Any value but ORL_SCOPE_GLOBAL becomes Patch, so callers run validScope first; otherwise an
// unknown scope would silently read patch parameters.
orl::ParamScope scopeOf(int scope) { return scope == ORL_SCOPE_GLOBAL ? orl::ParamScope::Global : orl::ParamScope::Patch; }
bool validScope(int scope) { return scope == ORL_SCOPE_PATCH || scope == ORL_SCOPE_GLOBAL; }

}  // namespace

extern "C" {

// The values are positional and must follow the field order of orl_config.
orl_config orl_default_config(void) { return orl_config{44100, 0, 0, nullptr, nullptr, 1, 0}; }

// error may be null. For a missing config it is pointed at a string literal, which the caller must
// not free.
orl_engine* orl_engine_create(const orl_config* config, const char** error) {
  if (config == nullptr) {
    if (error) *error = "no config";
    return nullptr;
  }
  orl::EngineConfig c;
  c.sampleRate = config->sample_rate;
  c.fixedSeed = config->fixed_seed != 0;
  c.seed = config->seed;
  c.executor = orl::Executor{config->run, config->executor, config->threads};
  c.nativeRate = config->native_rate != 0;
  // release() passes ownership to the caller, who gives it back through orl_engine_destroy. If
  // Engine::create returns an empty pointer, the handle is null.
  return reinterpret_cast<orl_engine*>(orl::Engine::create(c, error).release());
}

// Deletes through the real Engine type, so its destructor runs; a null handle is a no-op.
void orl_engine_destroy(orl_engine* engine) { delete cast(engine); }

int orl_engine_load_song(orl_engine* engine, const uint8_t* image, size_t size) {
  return cast(engine)->loadSongImage(image, size) ? 1 : 0;
}

int orl_engine_load_instruments(orl_engine* engine, const uint8_t* bank, size_t bank_size, const uint8_t* globals,
                                size_t globals_size, const char* const* texts, int text_count) {
  return cast(engine)->loadInstruments(bank, bank_size, globals, globals_size, texts, text_count) ? 1 : 0;
}

void orl_engine_process(orl_engine* engine, float* left, float* right, uint32_t frames, const orl_event* events,
                        uint32_t count) {
  cast(engine)->process(left, right, frames, reinterpret_cast<const orl::MidiEvent*>(events), count);
}

void orl_engine_all_notes_off(orl_engine* engine) { cast(engine)->allNotesOff(); }
void orl_engine_reset(orl_engine* engine) { cast(engine)->reset(); }
void orl_engine_reset_seed(orl_engine* engine, int fixed_seed, uint32_t seed) {
  cast(engine)->reset(fixed_seed != 0, seed);
}
void orl_engine_set_executor(orl_engine* engine, void (*run)(void* self, int items, orl_task task, void* ctx),
                             void* executor, int threads) {
  cast(engine)->setExecutor(orl::Executor{run, executor, threads});
}

// An unknown scope counts 0 parameters, so a loop over the indices does nothing.
int orl_param_count(int scope) { return validScope(scope) ? orl::paramCount(scopeOf(scope)) : 0; }

int orl_param_info_get(int scope, int index, orl_param_info* info) {
  orl::ParameterInfo p;
  // info is written only after every check passes; on a 0 return the caller's record is unchanged.
  if (info == nullptr || !validScope(scope) || !orl::paramInfo(scopeOf(scope), index, &p)) return 0;
  *info = orl_param_info{p.name, p.minimum, p.maximum, p.defaultValue, p.meaning, p.valueNames, p.valueNameCount};
  return 1;
}

// An unknown scope yields -1 without a lookup.
int orl_param_find(int scope, const char* name) { return validScope(scope) ? orl::findParam(scopeOf(scope), name) : -1; }

int orl_engine_set_patch_param(orl_engine* engine, int program, int index, int value) {
  return cast(engine)->setPatchParam(program, index, value) ? 1 : 0;
}
int orl_engine_patch_param(const orl_engine* engine, int program, int index) {
  return cast(engine)->patchParam(program, index);
}
int orl_engine_set_global_param(orl_engine* engine, int index, int value) {
  return cast(engine)->setGlobalParam(index, value) ? 1 : 0;
}
int orl_engine_global_param(const orl_engine* engine, int index) { return cast(engine)->globalParam(index); }

size_t orl_engine_state_size(const orl_engine* engine) { return cast(engine)->stateSize(); }
size_t orl_engine_save_state(const orl_engine* engine, uint8_t* out, size_t capacity) {
  return cast(engine)->saveState(out, capacity);
}
int orl_engine_load_state(orl_engine* engine, const uint8_t* data, size_t size) {
  return cast(engine)->loadState(data, size) ? 1 : 0;
}

uint32_t orl_engine_sample_rate(const orl_engine* engine) { return cast(engine)->sampleRate(); }
uint32_t orl_engine_latency_frames(const orl_engine* engine) { return cast(engine)->latencyFrames(); }
// Takes no handle, so a host can ask for the limit before filling in a config.
uint32_t orl_max_sample_rate(void) { return orl::maxSampleRate(); }
const char* orl_engine_last_error(const orl_engine* engine) { return cast(engine)->lastError(); }

}  // extern "C"
