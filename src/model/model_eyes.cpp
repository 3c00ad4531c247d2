/* Stand-in for the eye models until they are wired in: never ready. */
#include "model/model_eyes.h"

extern "C" int model_eyes_ready(void)
{
    return 0;
}

extern "C" int model_eyes_measure(const PIPE_IMAGE *image, float *openness, int *faces, char *err, size_t err_size)
{
    (void)image;
    if (openness)
        *openness = -1.0f;
    if (faces)
        *faces = 0;
    if (err && err_size)
        err[0] = '\0';
    return -1;
}
