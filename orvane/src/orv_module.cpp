/* Thin layer over the dynamic loader; errors stay with the thread that had them. */
#include "orv_module.h"

#include <dlfcn.h>

#include "orv_log.h"

namespace {

// Opens, searches and closes shared libraries through the dynamic loader and turns a failure into
// a message in a thread-local buffer. Open and symbol lookup clear that buffer before calling the
// loader, so an older message does not outlast a later success.
thread_local char _orv_module_last_error[512];

// The text is built in a local buffer first, because the setter prints into the shared one and
// snprintf must not read from its own destination.
void set_error3(const char *what, const char *name, const char *detail)
{
    char text[sizeof _orv_module_last_error];
    snprintf(text, sizeof text, "%s %s: %s", what, name, detail ? detail : "no description");
    _orv_module_set_error(text);
}

} // namespace

extern "C" void _orv_module_set_error(const char *text)
{
    snprintf(_orv_module_last_error, sizeof _orv_module_last_error, "%s", text ? text : "");
    orv_log(LOG_DEBUG, "%s", _orv_module_last_error);
}

extern "C" const char *orv_module_error(void) { return _orv_module_last_error; }

extern "C" const char *orv_module_extension(void) { return ".so"; }

extern "C" ORV_MODULE *orv_module_open(const char *path)
{
    ORV_ASSERT(path, nullptr);
    _orv_module_last_error[0] = '\0';
    void *handle = dlopen(path, RTLD_LAZY);
    if (!handle) {
        set_error3("cannot open", path, dlerror());
        return nullptr;
    }
    ORV_MODULE *module;
    ORV_CALLOC(module, 1, ORV_MODULE);
    if (!module) {
        // With no record to own the handle, the library has to be closed again.
        dlclose(handle);
        snprintf(_orv_module_last_error, sizeof _orv_module_last_error, "cannot open %s: out of memory", path);
        return nullptr;
    }
    module->handle = handle;
    return module;
}

extern "C" void *orv_module_symbol(ORV_MODULE *module, const char *name)
{
    ORV_ASSERT(module, nullptr);
    ORV_ASSERT(module->handle, nullptr);
    ORV_ASSERT(name, nullptr);
    _orv_module_last_error[0] = '\0';
    // Discards an older loader error, so the dlerror() below speaks of this lookup alone.
    dlerror();
    void *address = dlsym(module->handle, name);
    // A symbol whose address really is null counts as missing too.
    if (!address) {
        set_error3("no symbol", name, dlerror());
        return nullptr;
    }
    return address;
}

extern "C" int orv_module_close(ORV_MODULE **module)
{
    if (!module || !*module)
        return 1;
    int result = 1;
    if ((*module)->handle && dlclose((*module)->handle) != 0) {
        set_error3("cannot close", "module", dlerror());
        result = 0;
    }
    free(*module);
    *module = nullptr;
    return result;
}
