/* The part of the model runtime's C interface this program calls, declared
   here because the runtime is loaded at run time and ships no header we
   build against. The function table only grows at its end, so the slot
   numbers below hold from interface version 16 on; uncalled slots are
   untyped. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Describes the runtime's function table by position, so that a library opened at run time can be
   called without its own header. The program gets an OrtApiBase from the library, asks it for an
   OrtApi of a given version, and makes its calls through that table's fields. The Ort types
   declared without a body are handles: the program passes pointers to them and never looks inside.
   The option records further down are the exception, as the program fills them in itself. Under
   C++, compile-time checks pin each named field to its slot number. */
typedef struct OrtStatus OrtStatus;
typedef struct OrtEnv OrtEnv;
typedef struct OrtSession OrtSession;
typedef struct OrtSessionOptions OrtSessionOptions;
typedef struct OrtRunOptions OrtRunOptions;
typedef struct OrtValue OrtValue;
typedef struct OrtMemoryInfo OrtMemoryInfo;
typedef struct OrtAllocator OrtAllocator;
typedef struct OrtTensorTypeAndShapeInfo OrtTensorTypeAndShapeInfo;
typedef struct OrtCUDAProviderOptionsV2 OrtCUDAProviderOptionsV2;

/* Stands for a function that is not called here. It has the size of a function pointer, which is
   all that the spacing of the table needs. */
typedef void (*OrtSlot)(void);

/* Plain numbers passed as int where the interface has enumerations of its own, so the names carry
   no type checking: ORT_FLOAT and ORT_ARENA_ALLOCATOR are both 1. */
enum {
    ORT_FLOAT = 1,          /* tensor element type */
    ORT_ARENA_ALLOCATOR = 1,
    ORT_MEM_DEFAULT = 0,
    ORT_SEQUENTIAL = 0,     /* execution mode */
};

/* Fields must stay in this order with no gap. Functions returning OrtStatus give null on success;
   otherwise the caller owns the status and must pass it to ReleaseStatus. */
typedef struct OrtApi {
    /* A filler is named after the first slot it covers, and its length reaches to the next named
       one. Here slots 0 and 1 are skipped, GetErrorMessage is 2, CreateEnv is 3, and s4[4] covers
       4 to 7 before slot 8. To name a new function, split the filler around it. */
    OrtSlot s0[2];
    /* The text belongs to the status, so it must be used or copied before ReleaseStatus. */
    const char *(*GetErrorMessage)(const OrtStatus *status);                            /* 2 */
    OrtStatus *(*CreateEnv)(int log_level, const char *log_id, OrtEnv **out);            /* 3 */
    OrtSlot s4[4];
    /* Takes the model's bytes, not a file name, so data kept in separate files needs its folder
       named through AddSessionConfigEntry. */
    OrtStatus *(*CreateSessionFromArray)(const OrtEnv *env, const void *data, size_t length,
                                         const OrtSessionOptions *options, OrtSession **out); /* 8 */
    /* Names and values are parallel arrays. An output entry that is null on entry is allocated by
       the runtime and must be released with ReleaseValue. */
    OrtStatus *(*Run)(OrtSession *session, const OrtRunOptions *run_options, const char *const *input_names,
                      const OrtValue *const *inputs, size_t input_count, const char *const *output_names,
                      size_t output_count, OrtValue **outputs);                          /* 9 */
    OrtStatus *(*CreateSessionOptions)(OrtSessionOptions **out);                         /* 10 */
    OrtSlot s11[2];
    OrtStatus *(*SetSessionExecutionMode)(OrtSessionOptions *options, int mode);         /* 13 */
    OrtSlot s14[3];
    OrtStatus *(*DisableMemPattern)(OrtSessionOptions *options);                        /* 17 */
    OrtSlot s18[5];
    OrtStatus *(*SetSessionGraphOptimizationLevel)(OrtSessionOptions *options, int level); /* 23 */
    OrtStatus *(*SetIntraOpNumThreads)(OrtSessionOptions *options, int threads);         /* 24 */
    OrtSlot s25[5];
    OrtStatus *(*SessionGetInputCount)(const OrtSession *session, size_t *out);          /* 30 */
    OrtStatus *(*SessionGetOutputCount)(const OrtSession *session, size_t *out);         /* 31 */
    OrtSlot s32[4];
    OrtStatus *(*SessionGetInputName)(const OrtSession *session, size_t index, OrtAllocator *allocator,
                                      char **out);                                       /* 36 */
    OrtStatus *(*SessionGetOutputName)(const OrtSession *session, size_t index, OrtAllocator *allocator,
                                       char **out);                                      /* 37 */
    OrtSlot s38[1];
    OrtStatus *(*CreateRunOptions)(OrtRunOptions **out);                                 /* 39 */
    OrtSlot s40[6];
    /* May be called from another thread while Run is using the same options; that is how a run is
       ended early. */
    OrtStatus *(*RunOptionsSetTerminate)(OrtRunOptions *options);                        /* 46 */
    OrtSlot s47[2];
    /* The tensor borrows `data` without copying it, so the buffer must outlive the tensor.
       `length` is in bytes, not elements. */
    OrtStatus *(*CreateTensorWithDataAsOrtValue)(const OrtMemoryInfo *info, void *data, size_t length,
                                                 const int64_t *shape, size_t rank, int type,
                                                 OrtValue **out);                        /* 49 */
    OrtSlot s50[1];
    /* The pointer leads into the value's own memory and is lost when the value is released. */
    OrtStatus *(*GetTensorMutableData)(OrtValue *value, void **out);                    /* 51 */
    OrtSlot s52[9];
    OrtStatus *(*GetDimensionsCount)(const OrtTensorTypeAndShapeInfo *info, size_t *out); /* 61 */
    OrtStatus *(*GetDimensions)(const OrtTensorTypeAndShapeInfo *info, int64_t *dims, size_t count); /* 62 */
    OrtSlot s63[2];
    OrtStatus *(*GetTensorTypeAndShape)(const OrtValue *value, OrtTensorTypeAndShapeInfo **out); /* 65 */
    OrtSlot s66[3];
    OrtStatus *(*CreateCpuMemoryInfo)(int allocator_type, int memory_type, OrtMemoryInfo **out); /* 69 */
    OrtSlot s70[6];
    /* Input and output names come from the allocator passed in, so they go back through this call
       and not through free. */
    OrtStatus *(*AllocatorFree)(OrtAllocator *allocator, void *p);                      /* 76 */
    OrtSlot s77[1];
    OrtStatus *(*GetAllocatorWithDefaultOptions)(OrtAllocator **out);                   /* 78 */
    OrtSlot s79[14];
    void (*ReleaseStatus)(OrtStatus *status);                                           /* 93 */
    void (*ReleaseMemoryInfo)(OrtMemoryInfo *info);                                     /* 94 */
    void (*ReleaseSession)(OrtSession *session);                                        /* 95 */
    void (*ReleaseValue)(OrtValue *value);                                              /* 96 */
    void (*ReleaseRunOptions)(OrtRunOptions *options);                                  /* 97 */
    OrtSlot s98[1];
    void (*ReleaseTensorTypeAndShapeInfo)(OrtTensorTypeAndShapeInfo *info);             /* 99 */
    void (*ReleaseSessionOptions)(OrtSessionOptions *options);                          /* 100 */
    OrtSlot s101[24];
    OrtStatus *(*GetAvailableProviders)(char ***out, int *count);                       /* 125 */
    /* Takes back the whole list from GetAvailableProviders, names included. */
    OrtStatus *(*ReleaseAvailableProviders)(char **providers, int count);               /* 126 */
    OrtSlot s127[3];
    OrtStatus *(*AddSessionConfigEntry)(OrtSessionOptions *options, const char *key, const char *value); /* 130 */
    OrtSlot s131[22];
    OrtStatus *(*SessionOptionsAppendExecutionProvider_ROCM)(OrtSessionOptions *options, const void *rocm); /* 153 */
    OrtSlot s154[41];
    OrtStatus *(*GetExecutionProviderApi)(const char *name, uint32_t version, const void **out); /* 195 */
    OrtSlot s196[8];
    OrtStatus *(*SessionOptionsAppendExecutionProvider_CUDA_V2)(OrtSessionOptions *options,
                                                                const OrtCUDAProviderOptionsV2 *cuda); /* 204 */
    /* This record is opaque: it is created here, filled by key and value strings, appended, then
       released. The ROCm and MIGraphX calls take a record laid out by the caller instead. */
    OrtStatus *(*CreateCUDAProviderOptions)(OrtCUDAProviderOptionsV2 **out);            /* 205 */
    OrtStatus *(*UpdateCUDAProviderOptions)(OrtCUDAProviderOptionsV2 *cuda, const char *const *keys,
                                            const char *const *values, size_t count);    /* 206 */
    OrtSlot s207[1];
    void (*ReleaseCUDAProviderOptions)(OrtCUDAProviderOptionsV2 *cuda);                 /* 208 */
    OrtStatus *(*SessionOptionsAppendExecutionProvider_MIGraphX)(OrtSessionOptions *options,
                                                                 const void *migraphx);  /* 209 */
    OrtSlot s210[6];
    /* Names the provider by a string and passes its settings as `count` pairs of text, so no
       record layout is involved. */
    OrtStatus *(*SessionOptionsAppendExecutionProvider)(OrtSessionOptions *options, const char *name,
                                                        const char *const *keys, const char *const *values,
                                                        size_t count);                   /* 216 */
} OrtApi;

/* What the library's one looked-up symbol returns. GetApi gives null when the library is older
   than the version asked for. */
typedef struct OrtApiBase {
    const OrtApi *(*GetApi)(uint32_t version);
    const char *(*GetVersionString)(void);
} OrtApiBase;

/* The DirectML interface reached through GetExecutionProviderApi. */
typedef struct OrtDmlApi {
    OrtStatus *(*SessionOptionsAppendExecutionProvider_DML)(OrtSessionOptions *options, int device);
} OrtDmlApi;

/* Provider option records: the fields set here in place, and room well
   beyond for the runtime's later ones, all zero. */
typedef struct OrtRocmOptions {
    /* The runtime reads this record by offset, so the fields cannot be reordered, resized or
       dropped. */
    int device_id;
    int miopen_conv_exhaustive_search;
    size_t gpu_mem_limit;
    int arena_extend_strategy;
    int do_copy_in_default_stream;
    unsigned char more[512];
} OrtRocmOptions;

typedef struct OrtMigraphxOptions {
    int device_id;
    int fp16_enable;
    int int8_enable;
    int use_native_calibration_table;
    /* Follows four ints, so on a 64-bit machine it lies at offset 16. The padding after the single
       ints below comes from normal C alignment, which puts mem_limit at 64. */
    const char *int8_calibration_table_name;
    int save_compiled_model;
    const char *save_model_path;
    int load_compiled_model;
    const char *load_model_path;
    int exhaustive_tune;
    size_t mem_limit;
    unsigned char more[512];
} OrtMigraphxOptions;

#ifdef __cplusplus
}

/* Compares a field's byte offset with its slot: Run, slot 9, must lie at 72 where pointers take 8
   bytes. A filler of the wrong length thus stops the build. Only positions are checked; a wrong
   parameter list would still compile. */
#define ORT_SLOT(field, n) static_assert(offsetof(OrtApi, field) == (n) * sizeof(void *), #field)
ORT_SLOT(GetErrorMessage, 2);
ORT_SLOT(CreateEnv, 3);
ORT_SLOT(CreateSessionFromArray, 8);
ORT_SLOT(Run, 9);
ORT_SLOT(CreateSessionOptions, 10);
ORT_SLOT(SetSessionExecutionMode, 13);
ORT_SLOT(DisableMemPattern, 17);
ORT_SLOT(SetSessionGraphOptimizationLevel, 23);
ORT_SLOT(SetIntraOpNumThreads, 24);
ORT_SLOT(SessionGetInputCount, 30);
ORT_SLOT(SessionGetOutputCount, 31);
ORT_SLOT(SessionGetInputName, 36);
ORT_SLOT(SessionGetOutputName, 37);
ORT_SLOT(CreateRunOptions, 39);
ORT_SLOT(RunOptionsSetTerminate, 46);
ORT_SLOT(CreateTensorWithDataAsOrtValue, 49);
ORT_SLOT(GetTensorMutableData, 51);
ORT_SLOT(GetDimensionsCount, 61);
ORT_SLOT(GetDimensions, 62);
ORT_SLOT(GetTensorTypeAndShape, 65);
ORT_SLOT(CreateCpuMemoryInfo, 69);
ORT_SLOT(AllocatorFree, 76);
ORT_SLOT(GetAllocatorWithDefaultOptions, 78);
ORT_SLOT(ReleaseStatus, 93);
ORT_SLOT(ReleaseMemoryInfo, 94);
ORT_SLOT(ReleaseSession, 95);
ORT_SLOT(ReleaseValue, 96);
ORT_SLOT(ReleaseRunOptions, 97);
ORT_SLOT(ReleaseTensorTypeAndShapeInfo, 99);
ORT_SLOT(ReleaseSessionOptions, 100);
ORT_SLOT(GetAvailableProviders, 125);
ORT_SLOT(ReleaseAvailableProviders, 126);
ORT_SLOT(AddSessionConfigEntry, 130);
ORT_SLOT(SessionOptionsAppendExecutionProvider_ROCM, 153);
ORT_SLOT(GetExecutionProviderApi, 195);
ORT_SLOT(SessionOptionsAppendExecutionProvider_CUDA_V2, 204);
ORT_SLOT(CreateCUDAProviderOptions, 205);
ORT_SLOT(UpdateCUDAProviderOptions, 206);
ORT_SLOT(ReleaseCUDAProviderOptions, 208);
ORT_SLOT(SessionOptionsAppendExecutionProvider_MIGraphX, 209);
ORT_SLOT(SessionOptionsAppendExecutionProvider, 216);
#undef ORT_SLOT
#endif
