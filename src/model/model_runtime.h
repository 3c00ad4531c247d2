/* The learned-model runtime as the rest of the program sees it at closing.
   No runtime is loaded yet, so stopping only raises the flag that later
   openings and runs check. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Marks the runtime as stopping and asks every run in progress to end. Once
   set, the flag stays set. */
void model_runtime_stop_all(void);
/* 1 once model_runtime_stop_all was called, else 0. Any thread. */
int model_runtime_stopping(void);

#ifdef __cplusplus
}
#endif
