/*
 * Drives the GUI's tree control through its C calls and checks the results in two places: the node
 * table and the text of the list box rows that display it. The fixture gives a test its own window
 * and tree. Children can be supplied on demand: expanding a node calls back into the test, which
 * looks up the node's path in a table and adds what it finds. Drag and drop is played by writing
 * the mouse fields of the context and ticking the tree after each change.
 */
#include <string>
#include <vector>

#include "gui_env.h"
#include "orv_gui_tree.h"

namespace {

// A lazily filled folder tree: each expand adds the children named in a table.
struct Lazy {
    // Must be set before the first expand, since the callback adds nodes through this pointer.
    ORV_GUI_TREE *tree = nullptr;
    std::vector<std::pair<std::string, std::vector<std::string>>> children; // parent path -> labels
    int calls = 0;
};

// Turns the node into its path and adds the labels listed under that path; a path without an entry
// adds nothing. A failed ASSERT here returns from the callback alone, not from the test.
void lazy_expand(int node, void *user)
{
    Lazy *lz = (Lazy *)user;
    lz->calls++;
    char path[1024];
    ASSERT_EQ(orv_gui_tree_node_path(lz->tree, node, path, sizeof path), 0);
    for (auto &[parent, labels] : lz->children)
        if (parent == path)
            for (auto &l : labels) {
                int c = orv_gui_tree_add_node(lz->tree, l.c_str(), node, nullptr);
                // Leaves are marked too, so a fresh child shows ">" until an expand finds it
                // empty.
                orv_gui_tree_set_expandable(lz->tree, c, 1);
            }
}

class TreeTest : public GuiTest {
protected:
    int win = -1;
    ORV_GUI_TREE *tree = nullptr;
    void SetUp() override
    {
        GuiTest::SetUp();
        win = orv_gui_add_window(ctx, "tree", 0, 0, 400, 400);
        tree = orv_gui_tree_create(ctx, win, nullptr, nullptr, 0, 0, 300, 300);
        ASSERT_NE(tree, nullptr);
    }
    // The tree was created on the context, so it goes before the base fixture is torn down.
    void TearDown() override
    {
        orv_gui_tree_free(&tree);
        GuiTest::TearDown();
    }
    // Gives the row as displayed, with indentation and marker. A missing row becomes "(none)",
    // because a std::string cannot be built from null.
    std::string row(int r)
    {
        const char *t = orv_gui_listbox_get_item_text(ctx, tree->listbox_id, r);
        return t ? t : "(none)";
    }
};

} // namespace

TEST_F(TreeTest, NodesRowsAndIndentation)
{
    for (int i = 0; i < 5; i++)
        orv_gui_tree_add_node(tree, "n", -1, nullptr);
    // The five roots have indices 0 to 4, so 5 is the first parent that does not exist.
    EXPECT_EQ(orv_gui_tree_add_node(tree, "x", 5, nullptr), -1);
    EXPECT_EQ(orv_gui_tree_add_node(tree, nullptr, -1, nullptr), -1);
    EXPECT_EQ(tree->nodes[4].depth, 0);

    // A chain 41 deep: depth 40 indents like depth 31.
    int p = 0;
    for (int d = 1; d <= 40; d++)
        p = orv_gui_tree_add_node(tree, "d", p, nullptr);
    EXPECT_EQ(tree->nodes[p].depth, 40);
    orv_gui_tree_set_selection(tree, p); // opens every ancestor
    EXPECT_EQ(orv_gui_tree_get_selection(tree), p);
    // Indentation is two spaces a level and stops growing at 31 levels, hence 62 spaces, followed
    // by a two-character marker. The chain under node 0 fills rows 0 to 40, which puts the next
    // root at row 41.
    EXPECT_EQ(row(40), std::string(62, ' ') + "  d");
    EXPECT_EQ(row(31), std::string(62, ' ') + "v d");
    EXPECT_EQ(row(0), "v n");
    EXPECT_EQ(row(41), "  n");

    // The table holds 2048 nodes (filled with the chain folded: few rows to rebuild).
    orv_gui_tree_toggle_expand(tree, 0);
    while (tree->node_count < ORV_GUI_TREE_MAX_NODES)
        ASSERT_GE(orv_gui_tree_add_node(tree, "f", 1, nullptr), 0);
    EXPECT_EQ(orv_gui_tree_add_node(tree, "over", -1, nullptr), -1);
}

TEST_F(TreeTest, LazyExpansionAndToggles)
{
    Lazy lz;
    lz.tree = tree;
    orv_gui_tree_set_expand_callback(tree, lazy_expand, &lz);
    int empty = orv_gui_tree_add_node(tree, "empty", -1, nullptr);
    orv_gui_tree_set_expandable(tree, empty, 1);
    EXPECT_EQ(row(0), "> empty");
    // The table is still empty, so the callback runs but adds no child, and the node loses its
    // marker instead of staying open.
    orv_gui_tree_toggle_expand(tree, empty);
    EXPECT_EQ(row(0), "  empty"); // the callback added nothing
    EXPECT_EQ(tree->nodes[empty].expanded, 0);
    EXPECT_EQ(lz.calls, 1);

    lz.children = {{"full", {"a", "b"}}};
    int full = orv_gui_tree_add_node(tree, "full", -1, nullptr);
    orv_gui_tree_set_expandable(tree, full, 1);
    orv_gui_tree_toggle_expand(tree, full);
    EXPECT_EQ(lz.calls, 2);
    EXPECT_EQ(row(1), "v full");
    EXPECT_EQ(row(2), "  > a");
    // Folds and reopens the node. Its children are still in the tree, so the count stays at 2.
    orv_gui_tree_toggle_expand(tree, full);
    orv_gui_tree_toggle_expand(tree, full); // asked once only
    EXPECT_EQ(lz.calls, 2);

    // A click on a row toggles the node and selects it; collapsing the parent drops the selection.
    int b = orv_gui_tree_find_by_path(tree, "full\x1f" "b");
    ASSERT_GE(b, 0);
    orv_gui_tree_set_selection(tree, b);
    orv_gui_tree_rebuild(tree);
    EXPECT_EQ(orv_gui_tree_get_selection(tree), b);
    // The third toggle left "full" open, so this one folds it and hides the selected node.
    orv_gui_tree_toggle_expand(tree, full);
    EXPECT_EQ(orv_gui_tree_get_selection(tree), -1);

    // Removing a subtree renumbers and recounts children.
    orv_gui_tree_remove_node(tree, full);
    // Four nodes existed: "empty", "full", "a" and "b". Removing "full" takes its two children
    // along.
    EXPECT_EQ(tree->node_count, 1);
    int lone = orv_gui_tree_add_node(tree, "p", -1, nullptr);
    int kid = orv_gui_tree_add_node(tree, "k", lone, nullptr);
    orv_gui_tree_remove_node(tree, kid);
    EXPECT_EQ(tree->nodes[lone].has_children, 0);
}

TEST_F(TreeTest, StateSurvivesARebuildFromScratch)
{
    Lazy lz;
    lz.tree = tree;
    // Path parts are joined by \x1f. The literals are split because a hex escape would otherwise
    // swallow a following "b" or "d" as another digit.
    lz.children = {{"root", {"a", "b"}}, {"root\x1f" "b", {"c", "d"}}, {"root\x1f" "b\x1f" "d", {"e"}}};
    orv_gui_tree_set_expand_callback(tree, lazy_expand, &lz);
    // Used on an empty tree, so "root" gets index 0, which the calls with a literal 0 rely on.
    auto fill = [&] {
        int r = orv_gui_tree_add_node(tree, "root", -1, nullptr);
        orv_gui_tree_set_expandable(tree, r, 1);
        orv_gui_tree_add_node(tree, "other", -1, nullptr);
    };
    fill();
    // Parents must open first: each expand creates the node that the next lookup needs.
    orv_gui_tree_expand(tree, 0);
    orv_gui_tree_expand(tree, orv_gui_tree_find_by_path(tree, "root\x1f" "b"));
    orv_gui_tree_expand(tree, orv_gui_tree_find_by_path(tree, "root\x1f" "b\x1f" "d"));
    int e = orv_gui_tree_find_by_path(tree, "root\x1f" "b\x1f" "d\x1f" "e");
    ASSERT_GE(e, 0);
    orv_gui_tree_set_selection(tree, e);
    ORV_GUI_TREE_STATE st;
    ASSERT_EQ(orv_gui_tree_state_save(tree, &st), 0);
    EXPECT_EQ(st.expanded_count, 3);

    orv_gui_tree_clear(tree);
    fill();
    EXPECT_EQ(tree->node_count, 2);
    // Only the two roots exist here, so restoring has to go through the callback again, level by
    // level, before the deeper paths and the selected node can be found.
    orv_gui_tree_state_apply(tree, &st);
    for (const char *p : {"root", "root\x1f" "b", "root\x1f" "b\x1f" "d"}) {
        int n = orv_gui_tree_find_by_path(tree, p);
        ASSERT_GE(n, 0) << p;
        EXPECT_EQ(tree->nodes[n].expanded, 1) << p;
    }
    char path[1024];
    ASSERT_EQ(orv_gui_tree_node_path(tree, orv_gui_tree_get_selection(tree), path, sizeof path), 0);
    EXPECT_STREQ(path, "root\x1f" "b\x1f" "d\x1f" "e");
    EXPECT_EQ(orv_gui_tree_node_path(tree, 0, path, 4), -1); // "root" and NUL need 5
    orv_gui_tree_state_free(&st);
    EXPECT_EQ(st.expanded_count, 0);
}

namespace {
// The count tells a repeated drop from a single one, and -1 cannot be mistaken for node 0.
struct Drops {
    int n = 0, dragged = -1, target = -1, zone = -1;
};
void on_drop(int d, int t, int z, void *u)
{
    Drops *dr = (Drops *)u;
    dr->n++, dr->dragged = d, dr->target = t, dr->zone = z;
}
} // namespace

TEST_F(TreeTest, DropsOnlyAfterFourPixels)
{
    for (int i = 0; i < 4; i++)
        orv_gui_tree_add_node(tree, "n", -1, nullptr);
    Drops dr;
    orv_gui_tree_set_on_drop(tree, on_drop, &dr);
    float x, y;
    orv_gui_widget_screen_rect(ctx, tree->listbox_id, &x, &y, nullptr, nullptr);
    float rh = 20; // the list box has not been drawn yet
    // One step of a gesture. The tree sees the mouse only when ticked, so press, move and release
    // each need their own call.
    auto at = [&](float px, float py, int down) {
        ctx->mouse_x = (int)px, ctx->mouse_y = (int)py, ctx->mouse_down = down;
        orv_gui_tree_tick(tree);
    };
    // Moved 3 px: no drop.
    at(x + 10, y + 10, 1);
    at(x + 13, y + 10, 1);
    at(x + 13, y + 10, 0);
    EXPECT_EQ(dr.n, 0);
    // Row 0 onto the middle of row 2, then onto itself.
    at(x + 10, y + 10, 1);
    // With rows 20 high, y + 50 is the middle of row 2, which spans 40 to 60; a drop there reports
    // zone 1.
    at(x + 10, y + 2 * rh + rh / 2, 1);
    at(x + 10, y + 2 * rh + rh / 2, 0);
    EXPECT_EQ(dr.n, 1);
    EXPECT_EQ(dr.dragged, 0);
    EXPECT_EQ(dr.target, 2);
    EXPECT_EQ(dr.zone, 1);
    // The pointer moves 6 px, enough for a drag, but y + 16 is still in row 0, so the count stays
    // at 1.
    at(x + 10, y + 10, 1);
    at(x + 10, y + 16, 1);
    at(x + 10, y + 16, 0);
    EXPECT_EQ(dr.n, 1);
}
