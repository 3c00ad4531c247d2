/*
 * These tests drive the shortcut table entirely in memory: each one builds its own SHORTCUTS,
 * mostly through shortcut_defaults, and feeds it plain key codes or hand-made Allegro events. They
 * pin the order of the action table, the texts shown for keys, the matching of presses, and the
 * refusal of a key that already has an owner. Actions, named entries and develop entries share one
 * key space, so most lookups are checked across all three. Inside a test the steps build on each
 * other: a binding stored by one expectation stays in the table for the next.
 */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <memory>
#include <set>
#include <string>

#include "input/shortcuts.h"

namespace {

// The value 8 that some cases add is a bit outside these three masks. Results written as bare
// numbers use the same bits, so an extra of 3 is C | S and 2 is C.
constexpr int S = SHORTCUT_SHIFT, C = SHORTCUT_CTRL, A = SHORTCUT_ALT;

// The type defaults to the key-character event because that is the one the matching functions
// accept. Other types are passed only to show that they are ignored.
ALLEGRO_EVENT key_event(int key, int mods, unsigned type = ALLEGRO_EVENT_KEY_CHAR)
{
    ALLEGRO_EVENT ev;
    // The event is a union, so clearing it whole leaves every keyboard field that is not set below
    // at zero instead of stack garbage.
    memset(&ev, 0, sizeof ev);
    ev.type = type;
    ev.keyboard.keycode = key;
    ev.keyboard.modifiers = (unsigned)mods;
    return ev;
}

std::unique_ptr<SHORTCUTS> defaults()
{
    auto b = std::make_unique<SHORTCUTS>();
    shortcut_defaults(b.get());
    return b;
}

// An index of SHORTCUT_ACTIONS or above counts as not found. The check is an EXPECT because ASSERT
// macros cannot be used in a function that returns a value, so after a misspelt id the test fails
// but runs on with that index.
int action(const char *id)
{
    int i = shortcut_action_find(id);
    EXPECT_LT(i, SHORTCUT_ACTIONS) << id;
    return i;
}

// Returning a std::string lets EXPECT_EQ compare the characters, where two char pointers would
// compare addresses.
std::string binding_text(const SHORTCUTS *b, const char *id)
{
    char text[128];
    shortcut_binding_text(b, action(id), text, sizeof text);
    return text;
}

} // namespace

TEST(Shortcuts, ActionTableShape)
{
    std::set<std::string> ids;
    // Groups are used directly as indices, so they must stay within 0 to 5. The name lookups below
    // agree: group 5 has a name and group 6 has none.
    int per_group[6] = {};
    for (int i = 0; i < SHORTCUT_ACTIONS; i++) {
        SCOPED_TRACE(i);
        ids.insert(shortcut_action_id(i));
        EXPECT_STRNE(shortcut_action_label(i), "");
        per_group[shortcut_action_group(i)]++;
        // Indices 0 to 81 can be bound. The remaining 96 - 82 = 14 equal the size of the mouse
        // group checked below.
        EXPECT_EQ(shortcut_action_is_bindable(i), i < 82);
        // Eight actions, 15 to 22, also answer to their key with Ctrl or Shift added. Index 15 is
        // cursor-left, which the rebinding test relies on.
        EXPECT_EQ(shortcut_action_extends(i), i >= 15 && i <= 22);
    }
    // A set drops duplicates, so a size of 96 proves that no two actions share an id.
    EXPECT_EQ(ids.size(), 96u);
    EXPECT_EQ(per_group[SHORTCUT_GROUP_MOUSE], 14);
    EXPECT_EQ(per_group[SHORTCUT_GROUP_PRESETS], 0);
    EXPECT_EQ(per_group[SHORTCUT_GROUP_DEVELOP], 16);
    // Fixed positions matter because other tests write holders as bare indices, such as 47 for
    // select-none. Inserting an action before one of them shifts those numbers.
    EXPECT_STREQ(shortcut_action_id(0), "quit");
    EXPECT_STREQ(shortcut_action_id(41), "copy-settings-parts");
    EXPECT_STREQ(shortcut_action_id(47), "select-none");
    EXPECT_STREQ(shortcut_action_id(95), "mouse-menu");
    EXPECT_STREQ(shortcut_action_id(96), "");
    EXPECT_STREQ(shortcut_action_label(-1), "");
    EXPECT_STREQ(shortcut_group_name(5), "Export presets");
    EXPECT_STREQ(shortcut_group_name(6), "");

    int loupe[32];
    int n = shortcut_group_actions(SHORTCUT_GROUP_LOUPE, loupe, 32);
    ASSERT_EQ(n, 12);
    EXPECT_EQ(loupe[0], 54);
    EXPECT_EQ(loupe[11], 65);
    // The return value is the number of entries written, not the size of the group: with room for
    // 3 of the 12 it is 3.
    EXPECT_EQ(shortcut_group_actions(SHORTCUT_GROUP_LOUPE, loupe, 3), 3);
}

// Two defaults never hold the same key, extended forms included: otherwise a
// press would do two things at once.
TEST(Shortcuts, DefaultsHoldEveryKeyOnce)
{
    auto b = defaults();
    EXPECT_EQ(b->develop_count, 13);
    EXPECT_EQ(b->named_count, 0);
    for (int i = 0; i < SHORTCUT_ACTIONS; i++) {
        const SHORTCUT_KEYS &k = b->actions[i];
        // Both slots are checked, and key 0 marks an empty one, which cannot clash with anything.
        for (auto [key, mods] : {std::pair{k.key, k.mods}, std::pair{k.key2, k.mods2}}) {
            if (!key)
                continue;
            SCOPED_TRACE(shortcut_action_id(i));
            SHORTCUT_OWNER owner;
            // Passing i leaves the action itself out of the search. Without that, each bound key
            // would be reported as taken by its own action.
            EXPECT_EQ(shortcut_key_owner(b.get(), key, mods, i, nullptr, &owner), 0) << owner.action;
        }
    }
    for (int i = 0; i < b->develop_count; i++) {
        SCOPED_TRACE(b->develop[i].name);
        // Here the entry is left out by its name, while SHORTCUT_ACTIONS as the index leaves out
        // no action.
        EXPECT_EQ(shortcut_key_owner(b.get(), b->develop[i].key, b->develop[i].mods, SHORTCUT_ACTIONS,
                                     b->develop[i].name, nullptr),
                  0);
    }
}

TEST(Shortcuts, KeyNamesAndTexts)
{
    struct {
        int code;
        const char *name;
    } names[] = {{1, "A"},   {26, "Z"},      {27, "0"},          {37, "Numpad 0"}, {46, "Numpad 9"},
                 {47, "F1"}, {58, "F12"},    {61, "-"},          {80, "Page Up"},  {91, "Numpad Enter"},
                 {99, "@"},  {103, "Numpad ="}, {150, "Key 150"}, {224, "Scroll Lock"}, {226, "Key 226"},
                 {0, ""},    {227, ""}};
    // Codes without a name of their own read as "Key" and the number, up to 226. Code 0 and code
    // 227 lie outside the range and give an empty text.
    for (auto &n : names)
        EXPECT_STREQ(shortcut_key_name(n.code), n.name) << n.code;
    for (int c = 1; c <= SHORTCUT_KEY_MAX; c++)
        EXPECT_LE(strlen(shortcut_key_name(c)), 23u);

    char text[64];
    shortcut_key_text(ALLEGRO_KEY_E, C | S, text, sizeof text);
    EXPECT_STREQ(text, "Ctrl+Shift+E");
    shortcut_key_text(ALLEGRO_KEY_N, S | A | 8, text, sizeof text);
    EXPECT_STREQ(text, "Shift+Alt+N");
    // Modifiers without a key are not a binding. The buffer still holds "Shift+Alt+N" at this
    // point, so the call has to clear it.
    shortcut_key_text(0, C, text, sizeof text);
    EXPECT_STREQ(text, "");

    auto b = defaults();
    struct {
        const char *id, *text;
    } rows[] = {
        {"quit", "Ctrl+Q"},
        {"paste-settings", "Ctrl+P or Ctrl+V"},
        {"zoom-in", "Ctrl+= or Numpad +"},
        {"redo", "Ctrl+Y or Ctrl+Shift+Z"},
        {"auto-adjust", "Shift+Alt+E"},
        {"mouse-pan", "Drag with the left button"},
        {"ai-auto", "unbound"},
    };
    for (auto &r : rows)
        EXPECT_EQ(binding_text(b.get(), r.id), r.text) << r.id;
    // With only the second slot filled, the text must be that key alone, with no "or" in front of
    // it.
    b->actions[action("quit")] = {0, 0, ALLEGRO_KEY_F4, A};
    EXPECT_EQ(binding_text(b.get(), "quit"), "Alt+F4");

    EXPECT_EQ(shortcut_develop_text(b.get(), "slider-down:tint", text, sizeof text), 1);
    EXPECT_STREQ(text, "Shift+Alt+Left");
    // An unknown name returns 0 and also empties the buffer, which held the text of the previous
    // call.
    EXPECT_EQ(shortcut_develop_text(b.get(), "slider-up:nothing", text, sizeof text), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(shortcut_named_text(b.get(), "Web", text, sizeof text), 0);
    ASSERT_EQ(shortcut_named_set(b.get(), "Web", 1, ALLEGRO_KEY_F9, C), 0);
    EXPECT_EQ(shortcut_named_text(b.get(), "Web", text, sizeof text), 1);
    EXPECT_STREQ(text, "Ctrl+F9");

    EXPECT_STREQ(shortcut_strerror(0), "no error");
    // These are the codes the setters return: 5 for a key in use and 7 for a full develop list.
    // The list ends there, so 8 and -1 both get the fallback text.
    EXPECT_STREQ(shortcut_strerror(5), "that key already does something here");
    EXPECT_STREQ(shortcut_strerror(7), "there is no room for another develop key");
    EXPECT_STREQ(shortcut_strerror(8), "unknown error");
    EXPECT_STREQ(shortcut_strerror(-1), "unknown error");
}

TEST(Shortcuts, MatchingKeyPresses)
{
    auto b = defaults();
    int left = action("cursor-left");
    // extra is declared outside the loop so that each case sees the value left by the one before.
    // The Ctrl case leaves 2, and the Alt case then expects 0, which shows that a failed match
    // resets it.
    int extra = -1;
    struct {
        int key, mods;
        int exact, extended, extra;
    } cases[] = {
        {ALLEGRO_KEY_LEFT, 0, 1, 1, 0},
        {ALLEGRO_KEY_LEFT, C | S, 0, 1, 3},
        {ALLEGRO_KEY_LEFT, C, 0, 1, 2},
        {ALLEGRO_KEY_LEFT, A, 0, 0, 0},
        {ALLEGRO_KEY_LEFT, A | S, 0, 0, 0},
        {ALLEGRO_KEY_LEFT, 8, 1, 1, 0}, // bits above Alt are not compared
        {ALLEGRO_KEY_RIGHT, 0, 0, 0, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.key << "/" << c.mods);
        ALLEGRO_EVENT ev = key_event(c.key, c.mods);
        EXPECT_EQ(shortcut_test(b.get(), left, &ev), c.exact);
        EXPECT_EQ(shortcut_test_extended(b.get(), left, &ev, &extra), c.extended);
        EXPECT_EQ(extra, c.extra);
    }
    // The first slot reads the press first, even when the second matches exactly.
    b->actions[left].key2 = ALLEGRO_KEY_LEFT;
    b->actions[left].mods2 = C;
    ALLEGRO_EVENT ctrl_left = key_event(ALLEGRO_KEY_LEFT, C);
    EXPECT_EQ(shortcut_test_extended(b.get(), left, &ctrl_left, &extra), 1);
    // Reading the second slot first would give 0 here, since Ctrl+Left would match it with no
    // modifier left over.
    EXPECT_EQ(extra, C);

    // Only the key-character event counts: a key-down of the same key is ignored.
    ALLEGRO_EVENT down = key_event(ALLEGRO_KEY_Q, C, ALLEGRO_EVENT_KEY_DOWN);
    EXPECT_EQ(shortcut_test(b.get(), action("quit"), &down), 0);
    ALLEGRO_EVENT q = key_event(ALLEGRO_KEY_Q, C);
    EXPECT_EQ(shortcut_test(b.get(), action("quit"), &q), 1);
    EXPECT_EQ(shortcut_test(b.get(), SHORTCUT_ACTIONS, &q), 0);
    EXPECT_EQ(shortcut_test(b.get(), action("quit"), nullptr), 0);
    // A non-extending action never matches with extra modifiers.
    ALLEGRO_EVENT qs = key_event(ALLEGRO_KEY_Q, C | S);
    EXPECT_EQ(shortcut_test_extended(b.get(), action("quit"), &qs, &extra), 0);

    ALLEGRO_EVENT alt_left = key_event(ALLEGRO_KEY_LEFT, A);
    EXPECT_STREQ(shortcut_develop_test(b.get(), &alt_left), "slider-down:temp");
    EXPECT_EQ(shortcut_develop_test(b.get(), &down), nullptr);
    // Named keys match exactly, as the Shift+F8 press below shows: a modifier that is not in the
    // binding means no match.
    ASSERT_EQ(shortcut_named_set(b.get(), "Print", 0, ALLEGRO_KEY_F8, 0), 0);
    ALLEGRO_EVENT f8 = key_event(ALLEGRO_KEY_F8, 0);
    EXPECT_STREQ(shortcut_named_test(b.get(), &f8), "Print");
    ALLEGRO_EVENT f8s = key_event(ALLEGRO_KEY_F8, S);
    EXPECT_EQ(shortcut_named_test(b.get(), &f8s), nullptr);
}

TEST(Shortcuts, RebindRefusesKeysInUse)
{
    auto b = defaults();
    struct {
        const char *id;
        int slot, key, mods;
        // A code of 5 means the key is in use, 6 that the action cannot be bound, and 1 that an
        // argument is out of range. A holder of 96, one past the last action, means no action
        // holds the key.
        int code, holder;
    } cases[] = {
        {"cursor-up", 0, ALLEGRO_KEY_A, 0, 5, 47}, // select-none's Ctrl+Shift+A is tried first
        {"quit", 0, ALLEGRO_KEY_ESCAPE, 0, 5, 4},
        {"quit", 0, ALLEGRO_KEY_UP, A, 5, 96},     // a develop key holds it
        {"quit", 1, ALLEGRO_KEY_LEFT, C, 5, 15},   // cursor-left extends to Ctrl+Left
        {"mouse-menu", 0, ALLEGRO_KEY_F2, 0, 6, 96},
        {"quit", 2, ALLEGRO_KEY_F2, 0, 1, 96},
        {"quit", -1, ALLEGRO_KEY_F2, 0, 1, 96},
        {"quit", 0, 227, 0, 1, 96},
        {"cursor-up", 0, ALLEGRO_KEY_F2, A, 0, 96},
        {"quit", 1, ALLEGRO_KEY_Q, C | A | 8, 0, 96},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " " << c.key << "/" << c.mods);
        // Starting from -1 shows that the call writes the holder on each path in the table,
        // refusals for bad arguments included.
        int holder = -1;
        EXPECT_EQ(shortcut_rebind(b.get(), action(c.id), c.slot, c.key, c.mods, &holder), c.code);
        EXPECT_EQ(holder, c.holder);
    }
    int holder = -1;
    EXPECT_EQ(shortcut_rebind(b.get(), 96, 0, ALLEGRO_KEY_F2, 0, &holder), 1);
    EXPECT_EQ(shortcut_rebind(nullptr, 0, 0, ALLEGRO_KEY_F2, 0, &holder), 1);

    // The successes above were stored, modifiers masked.
    SHORTCUT_KEYS up = b->actions[action("cursor-up")];
    EXPECT_EQ(up.key, ALLEGRO_KEY_F2);
    EXPECT_EQ(up.mods, A);
    EXPECT_EQ(b->actions[0].key2, ALLEGRO_KEY_Q);
    EXPECT_EQ(b->actions[0].mods2, C | A);

    // An extending action with Ctrl in its key tries Ctrl+Shift, then Ctrl.
    EXPECT_EQ(shortcut_rebind(b.get(), action("cursor-down"), 1, ALLEGRO_KEY_E, C, &holder), 5);
    EXPECT_EQ(holder, action("external-edit"));
    // A named key refuses too, without an action holder.
    ASSERT_EQ(shortcut_named_set(b.get(), "Web", 0, ALLEGRO_KEY_F3, 0), 0);
    EXPECT_EQ(shortcut_rebind(b.get(), action("quit"), 0, ALLEGRO_KEY_F3, 0, &holder), 5);
    // Code 5 can come with holder 96, so a caller has to check the range before using the holder
    // as an action index.
    EXPECT_EQ(holder, 96);
    // Key 0 empties the slot.
    EXPECT_EQ(shortcut_rebind(b.get(), action("quit"), 0, 0, C, &holder), 0);
    EXPECT_EQ(b->actions[0].key, 0);
    // The call passed Ctrl along with key 0, yet the modifiers are cleared too, so an emptied slot
    // holds zeros in both fields.
    EXPECT_EQ(b->actions[0].mods, 0);
}

TEST(Shortcuts, HolderAndOwner)
{
    auto b = defaults();
    // first is bound to Home and extends, so it holds Ctrl+Shift+Home as well. Naming it as the
    // action to leave out, as in the next call, makes the same key free.
    EXPECT_EQ(shortcut_holder(b.get(), 0, ALLEGRO_KEY_HOME, C | S, SHORTCUT_ACTIONS), action("first"));
    EXPECT_EQ(shortcut_holder(b.get(), 0, ALLEGRO_KEY_HOME, C | S, action("first")), 96);
    EXPECT_EQ(shortcut_holder(b.get(), SHORTCUT_GROUP_MOUSE, ALLEGRO_KEY_HOME, 0, 96), 96);
    // Key 0 has no holder, although unbound actions such as ai-auto carry it in their slots.
    EXPECT_EQ(shortcut_holder(b.get(), 0, 0, 0, 96), 96);

    SHORTCUT_OWNER owner;
    ASSERT_EQ(shortcut_named_set(b.get(), "Web", 0, ALLEGRO_KEY_F3, S), 0);
    EXPECT_EQ(shortcut_key_owner(b.get(), ALLEGRO_KEY_F3, S, 96, nullptr, &owner), 1);
    // The kind is 1 for an action, 2 for a named entry, 3 for a develop entry and 0 for none.
    EXPECT_EQ(owner.kind, 2);
    EXPECT_STREQ(owner.name, "Web");
    EXPECT_EQ(shortcut_key_owner(b.get(), ALLEGRO_KEY_F3, S, 96, "Web", &owner), 0);
    // A search that finds nothing resets the owner, so the result of the earlier call does not
    // linger.
    EXPECT_EQ(owner.kind, 0);
    EXPECT_EQ(owner.action, 96);
    EXPECT_EQ(shortcut_key_owner(b.get(), ALLEGRO_KEY_PGDN, S | A, 96, nullptr, &owner), 1);
    EXPECT_EQ(owner.kind, 3);
    EXPECT_STREQ(owner.name, "slider-down:shadows");
    EXPECT_EQ(shortcut_key_owner(b.get(), ALLEGRO_KEY_END, S, 96, nullptr, &owner), 1);
    EXPECT_EQ(owner.kind, 1);
    EXPECT_EQ(owner.action, action("last"));
    // A second named key for the same entry is its own, not in use.
    EXPECT_EQ(shortcut_named_set(b.get(), "Web", 1, ALLEGRO_KEY_F3, S), 0);
    EXPECT_EQ(shortcut_named_set(b.get(), "Other", 0, ALLEGRO_KEY_F3, S), 5);
    EXPECT_EQ(shortcut_named_set(b.get(), "", 0, ALLEGRO_KEY_F4, 0), 1);
    // An empty name and one of 64 characters are both refused as bad arguments.
    EXPECT_EQ(shortcut_named_set(b.get(), std::string(64, 'n').c_str(), 0, ALLEGRO_KEY_F4, 0), 1);
    EXPECT_EQ(shortcut_named_clear(b.get(), "Web"), 1);
    EXPECT_EQ(shortcut_named_clear(b.get(), "Web"), 0);
    // Clearing Web removes its two slots together, and a count of 0 shows that the refused names
    // above left no entry behind.
    EXPECT_EQ(b->named_count, 0);
}

TEST(Shortcuts, DevelopKeys)
{
    auto b = defaults();
    SHORTCUT_PAIR pair;
    // The 13 defaults plus 243 new names fill the list; the 257th has no room.
    for (int i = 13; i < SHORTCUT_DEVELOP_MAX; i++) {
        std::string name = "slider-up:s" + std::to_string(i);
        // Each index gives a different pair: 13 gives key 107 without modifiers, 120 gives key 94
        // with Shift, and 255 gives key 109 with Ctrl. A repeated pair would be refused with 5
        // before the list is full.
        ASSERT_EQ(shortcut_develop_set(b.get(), name.c_str(), 0, 94 + i % 120, i / 120), 0) << i;
    }
    EXPECT_EQ(b->develop_count, 256);
    // The refusal is about room and not the key, since the next call gives the same Ctrl+F5 to an
    // existing name.
    EXPECT_EQ(shortcut_develop_set(b.get(), "slider-up:one-more", 0, ALLEGRO_KEY_F5, C), 7);
    // Existing names still take keys; used keys are refused.
    EXPECT_EQ(shortcut_develop_set(b.get(), "slider-up:exposure", 1, ALLEGRO_KEY_F5, C), 0);
    EXPECT_EQ(shortcut_develop_set(b.get(), "slider-up:exposure", 1, ALLEGRO_KEY_Q, C), 5);
    // Alt+Up is already this entry's own default key, so setting it again is no clash.
    EXPECT_EQ(shortcut_develop_set(b.get(), "slider-up:exposure", 0, ALLEGRO_KEY_UP, A), 0);
    EXPECT_EQ(shortcut_develop_bind(b.get(), "slider-up:exposure", 1, &pair), 1);
    EXPECT_EQ(pair.key, ALLEGRO_KEY_F5);
    EXPECT_EQ(pair.mods, C);

    // Clearing: an entry's slot empties; unknown names change nothing.
    EXPECT_EQ(shortcut_develop_set(b.get(), "slider-up:exposure", 0, 0, 0), 0);
    EXPECT_EQ(shortcut_develop_bind(b.get(), "slider-up:exposure", 0, &pair), 0);
    EXPECT_EQ(pair.key, 0);
    EXPECT_EQ(shortcut_develop_set(b.get(), "slider-up:nothing", 0, 0, 0), 0);
    // Emptying a slot keeps its entry, and clearing a name that is neither listed nor a default
    // adds none, so the count stays at 256.
    EXPECT_EQ(b->develop_count, 256);

    EXPECT_EQ(shortcut_develop_set(nullptr, "x", 0, 0, 0), 1);
    EXPECT_EQ(shortcut_develop_set(b.get(), nullptr, 0, 0, 0), 1);
    EXPECT_EQ(shortcut_develop_set(b.get(), "", 0, 0, 0), 1);
    EXPECT_EQ(shortcut_develop_set(b.get(), std::string(80, 'd').c_str(), 0, ALLEGRO_KEY_F6, 0), 1);
    // Slots are numbered 0 and 1, so 2 is refused even for a name that exists.
    EXPECT_EQ(shortcut_develop_set(b.get(), "slider-up:exposure", 2, ALLEGRO_KEY_F6, 0), 1);

    // A removed default gets an empty entry, so that saving can record it.
    auto c = defaults();
    // Dropping the list makes the default name absent. Clearing it must then add an entry, unlike
    // slider-up:nothing above, which is no default.
    c->develop_count = 0;
    EXPECT_EQ(shortcut_develop_set(c.get(), "slider-down:exposure", 0, 0, 0), 0);
    ASSERT_EQ(c->develop_count, 1);
    EXPECT_STREQ(c->develop[0].name, "slider-down:exposure");
    EXPECT_EQ(c->develop[0].key, 0);
}
