/* The cancel and progress cells of a stack: plain ints of the task that
   the GUI thread reads and writes while a stack runs on a worker. */
#pragma once

static inline int stack_cancelled(const int *cancel)
{
    return cancel && __atomic_load_n(cancel, __ATOMIC_RELAXED) != 0;
}

static inline void stack_set_progress(int *progress, int per_mille)
{
    if (progress)
        __atomic_store_n(progress, per_mille, __ATOMIC_RELAXED);
}
