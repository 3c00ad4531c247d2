/* The model runtime (ONNX Runtime), which the program does not link: its
   shared library is looked for at run time, once per process. A machine
   without it has no models; nothing else depends on it. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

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

#ifdef __cplusplus
}
#endif
