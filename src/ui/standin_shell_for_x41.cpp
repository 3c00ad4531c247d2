/* Stand-ins for the browser's calls the develop view makes; the browser's
   own module replaces them. */
#include "ui/standin_shell_for_x41.h"

#include <stdio.h>
#include <string.h>

extern "C" void ui_browser_exposure_text(float iso, float aperture, float shutter, char *text, size_t size)
{
    if (!text || size == 0)
        return;
    text[0] = '\0';
    size_t used = 0;
    auto add = [&](const char *format, double value) {
        if (used >= size)
            return;
        // snprintf returns the length it wanted, so used can pass size; the checks around it stop
        // before size - used would wrap.
        int n = snprintf(text + used, size - used, "%s", used ? "  " : "");
        used += n > 0 ? (size_t)n : 0;
        if (used >= size)
            return;
        n = snprintf(text + used, size - used, format, value);
        used += n > 0 ? (size_t)n : 0;
    };
    if (iso > 0)
        add("ISO %.0f", iso);
    if (aperture > 0)
        add("f/%.1f", aperture);
    if (shutter > 0) {
        if (shutter >= 1)
            add("%.3gs", shutter);
        else
            add("1/%.0fs", 1.0 / shutter);
    }
}

extern "C" void ui_browser_capture_time_changed(APP_STATE *state)
{
    (void)state;
}
