/* The page texts come from data/help/ through cmake/help_pages.cmake, in the
   order of the titles below. */
#include "app/help_data.h"

extern "C" const char *const help_page_text[];

namespace {

const char *const TITLES[] = {"Getting started",  "Browsing and culling", "Viewing an image", "Presets and copying settings",
                              "Exporting",        "Watermarks",           "Camera profiles",  "Plugins",
                              "Settings",         "Keyboard shortcuts",   "Troubleshooting"};
const int COUNT = (int)(sizeof TITLES / sizeof TITLES[0]);

HELP_TOPIC topics[COUNT];

} // namespace

extern "C" int help_topic_count(void)
{
    return COUNT;
}

extern "C" const HELP_TOPIC *help_topic(int n)
{
    if (n < 0 || n >= COUNT)
        return nullptr;
    topics[n] = HELP_TOPIC{TITLES[n], help_page_text[n]};
    return &topics[n];
}
