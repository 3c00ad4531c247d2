// Sidecar and preset texts come from files anybody may have edited.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sidecar/sidecar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static EDIT_PARAMS e;
    METADATA m;
    std::string text((const char *)data, size);
    if (sidecar_from_json_all(text.c_str(), &e, &m) == 0) {
        // What was read writes out as a sidecar that reads back.
        char *again = sidecar_to_json_all(&e, &m);
        if (again) {
            static EDIT_PARAMS back;
            if (sidecar_from_json(again, &back) != 0)
                abort();
            free(again);
        }
    }
    return 0;
}
