/* orlundfey engine, C interface: the same instance as orl::Engine behind an opaque
 * handle, for wrappers that cannot take C++ (WebAssembly, plugin shells). Every call
 * means what its namesake in orlundfey/engine.h means; booleans are ints (1 true, 0
 * false). Audio is 32-bit float stereo; events carry frame offsets inside the block
 * and are interpreted after the engine has rendered up to them. */
#ifndef ORLUNDFEY_ENGINE_C_H
#define ORLUNDFEY_ENGINE_C_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct orl_engine orl_engine;

typedef void (*orl_task)(void* ctx, int item);

typedef struct orl_config {
  uint32_t sample_rate;  /* Hz, 8000..orl_max_sample_rate(); other than 44100 through the resampler */
  int fixed_seed;        /* 1: seed below; 0: a running clock */
  uint32_t seed;
  /* Optional parallel work (see orl::Executor); run null: inline. */
  void (*run)(void* self, int items, orl_task task, void* ctx);
  void* executor;
  int threads;
  int native_rate;       /* 1: the synthesizer at sample_rate itself, 1..96468 Hz, no resampler */
} orl_config;

typedef struct orl_event {
  uint32_t frame;    /* offset in the block */
  uint8_t size;      /* 1..3 */
  uint8_t bytes[3];  /* a MIDI channel message, status first */
} orl_event;

enum { ORL_SCOPE_PATCH = 0, ORL_SCOPE_GLOBAL = 1 };

typedef struct orl_param_info {
  const char* name;
  int minimum;
  int maximum;
  int default_value;
  const char* meaning;
  const char* const* value_names; /* null for plain numbers */
  int value_name_count;
} orl_param_info;

/* A config of 44,100 Hz, free seed, inline, behind the resampler. */
orl_config orl_default_config(void);
/* Null on failure; *error (when given) then points at a static reason. */
orl_engine* orl_engine_create(const orl_config* config, const char** error);
void orl_engine_destroy(orl_engine* engine);

int orl_engine_load_song(orl_engine* engine, const uint8_t* image, size_t size);
int orl_engine_load_instruments(orl_engine* engine, const uint8_t* bank, size_t bank_size, const uint8_t* globals,
                                size_t globals_size, const char* const* texts, int text_count);
/* right null: left receives 2 x frames interleaved floats. */
void orl_engine_process(orl_engine* engine, float* left, float* right, uint32_t frames, const orl_event* events,
                        uint32_t count);
void orl_engine_all_notes_off(orl_engine* engine);
void orl_engine_reset(orl_engine* engine);
/* orl_engine_reset from a new seed, which later resets keep. */
void orl_engine_reset_seed(orl_engine* engine, int fixed_seed, uint32_t seed);
/* Lends the engine other threads from the next block on; run null: inline. */
void orl_engine_set_executor(orl_engine* engine, void (*run)(void* self, int items, orl_task task, void* ctx),
                             void* executor, int threads);

int orl_param_count(int scope);
int orl_param_info_get(int scope, int index, orl_param_info* info);
int orl_param_find(int scope, const char* name);
int orl_engine_set_patch_param(orl_engine* engine, int program, int index, int value);
int orl_engine_patch_param(const orl_engine* engine, int program, int index);
int orl_engine_set_global_param(orl_engine* engine, int index, int value);
int orl_engine_global_param(const orl_engine* engine, int index);

size_t orl_engine_state_size(const orl_engine* engine);
size_t orl_engine_save_state(const orl_engine* engine, uint8_t* out, size_t capacity);
int orl_engine_load_state(orl_engine* engine, const uint8_t* data, size_t size);

uint32_t orl_engine_sample_rate(const orl_engine* engine);
uint32_t orl_engine_latency_frames(const orl_engine* engine);
uint32_t orl_max_sample_rate(void);
const char* orl_engine_last_error(const orl_engine* engine);

#ifdef __cplusplus
}
#endif

#endif
