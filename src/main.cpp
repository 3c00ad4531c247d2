#include <cstdio>

#include "app/app_cli.h"
#include "orv_log.h"
#include "vrel_version.h"

int main(int argc, char **argv)
{
    APP_OPTIONS options;
    switch (app_cli_parse(argc, argv, &options)) {
    case APP_CLI_EXIT_OK:
        return 0;
    case APP_CLI_EXIT_FAIL:
        return 1;
    }
    set_log_level(options.verbosity);
    // Placeholder until the application shell lands.
    printf("vantrel %s\n", VREL_VERSION_TEXT);
    return 0;
}
