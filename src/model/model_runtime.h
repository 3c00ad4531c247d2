/* The model runtime (ONNX Runtime), which the program does not link: its
   shared library is looked for at run time, once per process. A machine
   without it has no models; nothing else depends on it. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An open model. */
typedef struct MODEL_SESSION MODEL_SESSION;

/* The runtime settings as the program's entry hands them over. */
typedef struct MODEL_RUNTIME_CONFIG {
    char backend[64];   /* execution provider by its runtime name; empty: choose */
    int32_t device;     /* graphics device number */
    int32_t threads;    /* threads within one operator; 0: the runtime's default */
    int32_t optimise;   /* 0 all optimisations .. 3 none */
    int32_t log_level;  /* the runtime's own, 0 verbose .. 4 fatal */
    char library[1024]; /* runtime library to try first; empty: none */
} MODEL_RUNTIME_CONFIG;

void model_runtime_config_defaults(MODEL_RUNTIME_CONFIG *config);
/* Copies the settings, correcting values out of range; null resets them.
   The library and log level count only before loading, the backend too. */
void model_runtime_configure(const MODEL_RUNTIME_CONFIG *config);
/* Loads the runtime if not yet tried; 1 when usable, 0 otherwise. */
int model_runtime_load(void);
/* The runtime's version text, empty when none was found. Constant. */
const char *model_runtime_version(void);
/* One line on the runtime's state, for the information windows. Constant. */
const char *model_runtime_status(void);
/* 1 when sessions opened now would be put on the graphics card. */
int model_runtime_gpu(void);
void model_runtime_set_gpu(int flag);
/* The graphics backends the runtime offers, in order of preference. */
int model_runtime_backends(const char **names, const char **display_names, int max);
/* Deletes the compiled models; how many were deleted, -1 without a folder. */
int model_runtime_clear_compiled(void);
/* Marks the runtime as stopping and asks every run in progress to end. Once
   set, the flag stays set. */
void model_runtime_stop_all(void);
/* 1 once model_runtime_stop_all was called, else 0. Any thread. */
int model_runtime_stopping(void);
/* Openings given up at closing time and still running. */
int model_runtime_abandoned(void);

MODEL_SESSION *model_session_open(const char *path, char *err, size_t size);
/* Opens a model file on a thread of its own, on the graphics card only when
   `gpu` is non-zero and possible; null with a reason in `err`. */
MODEL_SESSION *model_session_open_where(const char *path, int gpu, char *err, size_t size);
/* A model held in memory; `data_folder` holds its external data, or null. */
MODEL_SESSION *model_session_open_memory(const void *data, size_t size, const char *data_folder, char *err,
                                         size_t errsize);
/* Closes the session and sets the caller's pointer to null. */
void model_session_close(MODEL_SESSION **session);
/* The graphics backend's display name, or "processor". */
const char *model_session_device(const MODEL_SESSION *session);
/* Runs on one float tensor of rank 1 to 4; the output `output_index` (below
   0: the last) comes back newly allocated, with four shape slots. */
int model_session_run(MODEL_SESSION *session, const float *input, const int64_t *shape, int rank, int output_index,
                      float **output, int64_t *output_shape, int *output_rank, char *err, size_t size);
/* The same for the first `count` outputs (four shape slots each). */
int model_session_run_outputs(MODEL_SESSION *session, const float *input, const int64_t *shape, int rank, int count,
                              float **outputs, int64_t *output_shapes, int *output_ranks, char *err, size_t size);

#ifdef __cplusplus
}
#endif
