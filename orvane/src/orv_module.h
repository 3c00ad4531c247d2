/* Shared libraries opened at run time, with a per-thread error text. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ORV_MODULE {
    void *handle; /* never null in a module orv_module_open returned */
} ORV_MODULE;

/* Opens a library by path or bare name, lazy binding, local symbols. Null on
   failure, with the reason in orv_module_error(). */
ORV_MODULE *orv_module_open(const char *path);
/* Address of a named symbol, or null (reason in orv_module_error()). */
void *orv_module_symbol(ORV_MODULE *module, const char *name);
/* 1 when closed or nothing to close, 0 when the loader refused; the record is
   freed and the caller's pointer nulled in every case. */
int orv_module_close(ORV_MODULE **module);
/* The calling thread's last module error; empty after a success. */
const char *orv_module_error(void);
/* File ending of shared libraries on this platform. */
const char *orv_module_extension(void);
/* Internal: stores the calling thread's error text (cut to 511 bytes). */
void _orv_module_set_error(const char *text);

#ifdef __cplusplus
}
#endif
