#include "model/model_runtime.h"

#include <atomic>

#include "orv_log.h"

namespace {

/* Read by worker threads while the closing thread sets it. */
std::atomic<int> stopping{0};

} // namespace

extern "C" void model_runtime_stop_all(void)
{
    stopping.store(1, std::memory_order_release);
    orv_log(LOG_NOTICE, "model: runs stopped for closing");
}

extern "C" int model_runtime_stopping(void)
{
    return stopping.load(std::memory_order_acquire);
}
