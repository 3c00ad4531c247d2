// Smart-collection rule texts come back from the catalog file: reading any
// text must be safe, and writing what was read must be stable.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "catalog/catalog_query.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    CATALOG_FILTER filter, again;
    catalog_filter_from_text(text.c_str(), &filter);
    char first[1024], second[1024], tiny[8];
    catalog_filter_to_text(&filter, first, sizeof first);
    catalog_filter_from_text(first, &again);
    catalog_filter_to_text(&again, second, sizeof second);
    if (strcmp(first, second) != 0)
        abort();
    catalog_filter_to_text(&filter, tiny, sizeof tiny);
    if (strlen(tiny) >= sizeof tiny)
        abort();
    return 0;
}
