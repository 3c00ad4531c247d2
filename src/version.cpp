#include "vrel_version.h"

// Kept in a source of its own so a version change rebuilds one file.
const char *vrel_version_text(void) { return VREL_VERSION_TEXT; }
const char *vrel_product_name(void) { return VREL_PRODUCT_NAME; }
