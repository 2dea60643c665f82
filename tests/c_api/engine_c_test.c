/* The C interface, used from C: an instance made and fed from a C program plays notes,
 * finds its parameters by name, saves and restores its state, refuses damaged state,
 * renders the same planar as interleaved, with a lent executor and after a reset with
 * its own seed, and runs at a native rate. Exit status 0 when every check holds. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "orlundfey/engine_c.h"

static int failures = 0;

#define CHECK(cond)                                            \
  do {                                                         \
    if (!(cond)) {                                             \
      fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                              \
    }                                                          \
  } while (0)

enum { kFrames = 3000 };

static orl_engine* make(void) {
  orl_config config = orl_default_config();
  const char* error = NULL;
  config.fixed_seed = 1;
  config.seed = 7;
  orl_engine* engine = orl_engine_create(&config, &error);
  if (engine == NULL) {
    fprintf(stderr, "create: %s\n", error ? error : "?");
    exit(1);
  }
  CHECK(orl_engine_set_patch_param(engine, 0, orl_param_find(ORL_SCOPE_PATCH, "polyphony"), 8));
  return engine;
}

static void play(orl_engine* engine, float* left, float* right) {
  const orl_event events[] = {{0, 3, {0x90, 57, 100}}, {1000, 3, {0x90, 64, 90}}, {2000, 2, {0xC0, 0, 0}}};
  orl_engine_reset(engine);
  orl_engine_process(engine, left, right, kFrames, events, 3);
}

/* Runs the items on the calling thread, last first. */
static void runBackwards(void* self, int items, orl_task task, void* ctx) {
  (void)self;
  for (int i = items - 1; i >= 0; --i) task(ctx, i);
}

int main(void) {
  static float interleaved[2 * kFrames], left[kFrames], right[kFrames], again[2 * kFrames];
  orl_engine* a = make();
  orl_config bad = orl_default_config();
  const char* why = NULL;
  bad.sample_rate = 0;
  CHECK(orl_engine_create(&bad, &why) == NULL && why != NULL);
  CHECK(orl_engine_create(NULL, &why) == NULL);

  play(a, interleaved, NULL);
  float peak = 0.0f;
  for (int i = 0; i < 2 * kFrames; ++i) {
    const float x = interleaved[i] < 0 ? -interleaved[i] : interleaved[i];
    if (x > peak) peak = x;
  }
  CHECK(peak > 0.01f && peak < 4.0f);
  play(a, left, right);
  for (int i = 0; i < kFrames; ++i) CHECK(left[i] == interleaved[2 * i] && right[i] == interleaved[2 * i + 1]);

  /* Parameters by name and the table's ranges. */
  orl_param_info info;
  const int cutoff = orl_param_find(ORL_SCOPE_PATCH, "filter1Cutoff");
  CHECK(cutoff >= 0 && orl_param_info_get(ORL_SCOPE_PATCH, cutoff, &info));
  CHECK(strcmp(info.name, "filter1Cutoff") == 0 && info.maximum == 128);
  CHECK(orl_engine_set_patch_param(a, 0, cutoff, 40) && orl_engine_patch_param(a, 0, cutoff) == 40);
  CHECK(!orl_engine_set_patch_param(a, 0, cutoff, 129));
  const int decay = orl_param_find(ORL_SCOPE_GLOBAL, "reverbDecay");
  CHECK(orl_engine_set_global_param(a, decay, 100) && orl_engine_global_param(a, decay) == 100);
  CHECK(orl_param_count(ORL_SCOPE_GLOBAL) == 22 && orl_param_count(7) == 0);

  /* State: saved, restored in a second instance, the same sound; damage refused. */
  const size_t size = orl_engine_state_size(a);
  unsigned char* state = malloc(size);
  CHECK(orl_engine_save_state(a, state, size) == size);
  CHECK(orl_engine_save_state(a, state, size - 1) == 0);
  orl_engine* b = make();
  CHECK(orl_engine_load_state(b, state, size));
  play(a, interleaved, NULL);
  play(b, again, NULL);
  CHECK(memcmp(interleaved, again, sizeof interleaved) == 0);
  state[size / 2] ^= 0x40;
  CHECK(!orl_engine_load_state(b, state, size));
  CHECK(strlen(orl_engine_last_error(b)) > 0);
  CHECK(!orl_engine_load_state(b, state, 10));
  play(b, again, NULL);
  CHECK(memcmp(interleaved, again, sizeof interleaved) == 0);
  CHECK(orl_engine_sample_rate(b) == 44100 && orl_engine_latency_frames(b) == 0);

  /* A lent executor and a reset from the seed it already has change no bit. */
  orl_engine_set_executor(b, runBackwards, NULL, 4);
  orl_engine_reset_seed(b, 1, 7);
  play(b, again, NULL);
  CHECK(memcmp(interleaved, again, sizeof interleaved) == 0);
  orl_engine_set_executor(b, NULL, NULL, 1);

  /* A native rate: no resampler, so no latency, up to 96468 Hz. */
  orl_config native = orl_default_config();
  native.sample_rate = 48000;
  native.native_rate = 1;
  orl_engine* c = orl_engine_create(&native, &why);
  CHECK(c != NULL && orl_engine_sample_rate(c) == 48000 && orl_engine_latency_frames(c) == 0);
  native.sample_rate = 96469;
  CHECK(orl_engine_create(&native, &why) == NULL && why != NULL);
  orl_engine_destroy(c);

  free(state);
  orl_engine_destroy(a);
  orl_engine_destroy(b);
  if (failures == 0) printf("engine C interface: all checks hold\n");
  return failures == 0 ? 0 : 1;
}
