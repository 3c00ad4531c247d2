#include <cstdio>

const char *vrel_version_text(void);
const char *vrel_product_name(void);

// Placeholder entry until the application shell lands.
int main(void)
{
    printf("vantrel %s\n", vrel_version_text());
    return 0;
}
