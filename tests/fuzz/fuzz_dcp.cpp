// Reads a DNG camera profile from memory and, when it loads, prepares it and
// runs its tables and tone curve over a few pixels, as a develop does.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "camera/dcp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!data)
        return 0;
    DCP_PROFILE profile;
    if (_dcp_load_memory(data, size, "fuzz.dcp", &profile) != 0)
        return 0;
    const float cam_mul[4] = {2.0f, 1.0f, 1.5f, 1.0f};
    DCP_RENDER render;
    if (dcp_prepare(&profile, cam_mul, 1, 1, &render) == 0) {
        float pixels[4 * 3 * 3] = {0.2f, 0.1f, 0.05f, 1.5f, 0.9f, 0.3f, -0.1f, 0.4f, 0.4f, 0.3f, 0.3f, 0.3f,
                                   0.0f, 0.0f, 0.0f,  0.9f, 0.01f, 0.5f, 2.0f, 2.0f,  0.0f, 0.6f, 0.7f, 0.8f,
                                   1e-6f, 0.5f, 1e-6f, 0.1f, 0.9f, 0.9f, 4.0f, 0.2f,  0.1f, 1.0f, 1.0f, 1.0f};
        PIPE_IMAGE image = {4, 3, pixels, {1, 1, 1}};
        dcp_apply_tables(&render, &image);
        for (float v : {-1.0f, 0.0f, 0.25f, 0.5f, 1.0f, 3.0f})
            dcp_curve_map(&profile, v);
        dcp_render_free(&render);
    }
    dcp_profile_free(&profile);
    return 0;
}
