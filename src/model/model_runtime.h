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

/* Loads the runtime if not yet tried; 1 when usable, 0 otherwise. */
int model_runtime_load(void);
/* The runtime's version text, empty when none was found. Constant. */
const char *model_runtime_version(void);
/* One line on the runtime's state, for the information windows. Constant. */
const char *model_runtime_status(void);
/* Marks the runtime as stopping and asks every run in progress to end. Once
   set, the flag stays set. */
void model_runtime_stop_all(void);
/* 1 once model_runtime_stop_all was called, else 0. Any thread. */
int model_runtime_stopping(void);

/* Opens a model file on a thread of its own, on the graphics card only when
   `gpu` is non-zero and possible; null with a reason in `err`. */
MODEL_SESSION *model_session_open_where(const char *path, int gpu, char *err, size_t size);
/* Closes the session and sets the caller's pointer to null. */
void model_session_close(MODEL_SESSION **session);

#ifdef __cplusplus
}
#endif
