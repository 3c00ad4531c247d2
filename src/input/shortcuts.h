/* Key bindings: the constant table of the program's 96 actions, two key slots
   per action, develop slider keys and named (export preset) keys, matching of
   key presses and the texts shown for keys. Keys are Allegro key codes 1 to
   226 (0: no key); modifiers are the Shift, Ctrl and Alt bits 1, 2 and 4 and
   are always masked with 7. GUI thread only. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

union ALLEGRO_EVENT;

#define SHORTCUT_ACTIONS 96 /* also the index that means "no action" */
#define SHORTCUT_NAMED_MAX 64
#define SHORTCUT_DEVELOP_MAX 256
#define SHORTCUT_KEY_MAX 226
#define SHORTCUT_MODS 7

enum {
    SHORTCUT_SHIFT = 1,
    SHORTCUT_CTRL = 2,
    SHORTCUT_ALT = 4,
};

/* Groups of the action table. No action has group 5: the named keys are
   listed under it. */
enum {
    SHORTCUT_GROUP_EVERYWHERE = 0,
    SHORTCUT_GROUP_BROWSER = 1,
    SHORTCUT_GROUP_LOUPE = 2,
    SHORTCUT_GROUP_DEVELOP = 3,
    SHORTCUT_GROUP_MOUSE = 4,
    SHORTCUT_GROUP_PRESETS = 5,
};

typedef struct SHORTCUT_KEYS {
    int32_t key, mods, key2, mods2;
} SHORTCUT_KEYS;

typedef struct SHORTCUT_NAMED {
    char name[64];
    int32_t key, mods, key2, mods2;
} SHORTCUT_NAMED;

typedef struct SHORTCUT_DEVELOP {
    char name[80];
    int32_t key, mods, key2, mods2;
} SHORTCUT_DEVELOP;

/* A plain record, copied whole. */
typedef struct SHORTCUTS {
    SHORTCUT_KEYS actions[SHORTCUT_ACTIONS];
    SHORTCUT_NAMED named[SHORTCUT_NAMED_MAX];
    int32_t named_count;
    SHORTCUT_DEVELOP develop[SHORTCUT_DEVELOP_MAX];
    int32_t develop_count;
} SHORTCUTS;

typedef struct SHORTCUT_PAIR {
    int32_t key, mods;
} SHORTCUT_PAIR;

/* Who uses a key: kind 0 nobody, 1 an action (index), 2 a named entry, 3 a
   develop entry (name points into the record). */
typedef struct SHORTCUT_OWNER {
    int kind;
    int action;
    const char *name;
} SHORTCUT_OWNER;

/* The action table; an index outside 0..95 gives "" or 0. */
const char *shortcut_action_id(int index);
const char *shortcut_action_label(int index);
int shortcut_action_group(int index);
const char *shortcut_group_name(int group);
int shortcut_action_is_bindable(int index);
int shortcut_action_extends(int index);
/* The action's mouse text, "" for a key action. */
const char *shortcut_action_mouse_text(int index);
/* Index of the action with that identifier, or 96. */
int shortcut_action_find(const char *id);
int shortcut_group_actions(int group, int *indices, int capacity);

/* The name of a key code 1..226 ("Key %d" where the code has no name of its
   own), "" for any other code. At most 23 bytes. */
const char *shortcut_key_name(int code);
/* The 13 default develop keys, in order; null outside 0..12. */
const char *shortcut_develop_default_name(int index);
/* 1 when the name is one of the default develop keys, with its defaults. */
int shortcut_develop_default(const char *name, SHORTCUT_PAIR *pair);

void shortcut_defaults(SHORTCUTS *bindings);
void shortcut_restore_defaults(SHORTCUTS *bindings);

/* Matching a key-character event; every other event type never matches. */
int shortcut_test(const SHORTCUTS *bindings, int action, const union ALLEGRO_EVENT *event);
int shortcut_test_extended(const SHORTCUTS *bindings, int action, const union ALLEGRO_EVENT *event, int *extra);
const char *shortcut_develop_test(const SHORTCUTS *bindings, const union ALLEGRO_EVENT *event);
const char *shortcut_named_test(const SHORTCUTS *bindings, const union ALLEGRO_EVENT *event);

int shortcut_holder(const SHORTCUTS *bindings, int group, int key, int mods, int excluded);
int shortcut_key_owner(const SHORTCUTS *bindings, int key, int mods, int excluded, const char *excluded_name,
                       SHORTCUT_OWNER *owner);

/* 0 or a code of shortcut_strerror. */
int shortcut_rebind(SHORTCUTS *bindings, int action, int slot, int key, int mods, int *holder);
int shortcut_develop_set(SHORTCUTS *bindings, const char *name, int slot, int key, int mods);
int shortcut_named_set(SHORTCUTS *bindings, const char *name, int slot, int key, int mods);
int shortcut_named_clear(SHORTCUTS *bindings, const char *name);

int shortcut_develop_bind(const SHORTCUTS *bindings, const char *name, int slot, SHORTCUT_PAIR *pair);
void shortcut_key_text(int key, int mods, char *buffer, size_t size);
void shortcut_binding_text(const SHORTCUTS *bindings, int action, char *buffer, size_t size);
int shortcut_develop_text(const SHORTCUTS *bindings, const char *name, char *buffer, size_t size);
int shortcut_named_text(const SHORTCUTS *bindings, const char *name, char *buffer, size_t size);

const char *shortcut_strerror(int code);

#ifdef __cplusplus
}
#endif
