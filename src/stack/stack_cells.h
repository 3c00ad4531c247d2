/* The cancel and progress cells of a stack: plain ints of the task that
   the GUI thread reads and writes while a stack runs on a worker; and what
   every stack entry and frame pass begins with. */
#pragma once

#include "stack/stack_options.h"
#include "stack/stack_source.h"

static inline int stack_cancelled(const int *cancel)
{
    return cancel && __atomic_load_n(cancel, __ATOMIC_RELAXED) != 0;
}

static inline void stack_set_progress(int *progress, int per_mille)
{
    if (progress)
        __atomic_store_n(progress, per_mille, __ATOMIC_RELAXED);
}

/* A stack entry's outputs emptied before anything can fail. */
static inline void stack_clear_outputs(PIPE_IMAGE **image, RAW_IMAGE **raw, size_t *stacked)
{
    if (image)
        *image = nullptr;
    if (raw)
        *raw = nullptr;
    if (stacked)
        *stacked = 0;
}

/* A pass's next frame: STACK_ESTOPPED when the stop flag is set before it
   is read, else the read's own code. */
static inline int stack_read_unless_stopped(STACK_SOURCE *source, size_t index, const int *cancel,
                                            PIPE_IMAGE **frame)
{
    return stack_cancelled(cancel) ? STACK_ESTOPPED : stack_source_read(source, index, frame);
}

static inline int stack_read_luma_unless_stopped(STACK_SOURCE *source, size_t index, const int *cancel,
                                                 STACK_PLANE **luma)
{
    return stack_cancelled(cancel) ? STACK_ESTOPPED : stack_source_read_luma(source, index, luma);
}
