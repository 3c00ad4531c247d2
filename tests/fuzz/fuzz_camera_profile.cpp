// The camera-profile reader on arbitrary file contents.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "camera/camera_profile.h"

// Writes the input to a per-process temporary file, reads it as a camera profile, then deletes it.
// The static profile is reused between calls, so defaults are restored before each read.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::string path = "/tmp/fuzz_camera_profile_" + std::to_string(getpid()) + ".vrel-camera";
    static CAMERA_PROFILE *profile = (CAMERA_PROFILE *)calloc(1, sizeof(CAMERA_PROFILE));
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    if (size)
        fwrite(data, 1, size, f);
    fclose(f);
    camera_profile_defaults(profile);
    camera_profile_read(path.c_str(), profile);
    unlink(path.c_str());
    return 0;
}
