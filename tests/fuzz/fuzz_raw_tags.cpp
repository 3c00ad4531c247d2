// The raw-tag reader on arbitrary bytes taken as a whole file, and the search
// of other files on the same bytes.
#include <cstddef>
#include <cstdint>

#include "raw/raw_tags.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    RAW_TAGS tags = {};
    tags.subsec = -1;
    raw_tags_from_bytes(data, size, &tags);
    raw_tags_free(&tags);
    RAW_TAGS_BLOCK blocks[4];
    raw_tags_blocks(data, size, blocks, 4);
    return 0;
}
