/*
 * Exercises the doubly linked list: inserting at either end or in order, removing, handing nodes
 * between lists, and destroying. Payloads are plain pointers with an optional free function per
 * node, so much of the checking is about who still owns a payload afterwards. contents reads the
 * list forwards as strings, and check_invariants verifies the links and the count after changes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "orv_list.h"

namespace {

// Only the first character counts, so "b1" and "b2" compare as equal keys.
int cmp_first_char(const void *a, const void *b)
{
    return ((const char *)a)[0] - ((const char *)b)[0];
}

std::vector<std::string> contents(LIST *l)
{
    std::vector<std::string> out;
    for (LIST_NODE *n = l->start; n; n = n->next)
        out.emplace_back((const char *)n->ptr);
    return out;
}

// Checks the links both ways and the count.
void check_invariants(LIST *l)
{
    size_t count = 0;
    LIST_NODE *prev = nullptr;
    for (LIST_NODE *n = l->start; n; n = n->next) {
        EXPECT_EQ(n->prev, prev);
        prev = n;
        count++;
    }
    EXPECT_EQ(l->end, prev);
    EXPECT_EQ(l->item_count, count);
    EXPECT_EQ(l->start == nullptr, l->end == nullptr);
}

// The free callback is a plain function and cannot carry state, so it counts in this global; a
// test must reset it before counting.
int freed = 0;
void count_free(void *p)
{
    freed++;
    free(p);
}

} // namespace

TEST(List, NullListIsRefusedWithGuardLine)
{
    LogCapture cap(7);
    char x[] = "x";
    EXPECT_EQ(list_push(nullptr, x, nullptr), 0);
    auto lines = cap.lines();
    // A refused NULL list gives two lines in this order: the guard's expression at debug level,
    // then the error for the user.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("DEBUG:"), std::string::npos);
    EXPECT_NE(lines[0].find("if( !(list) ) assert at line"), std::string::npos);
    EXPECT_NE(lines[1].find("ERR:"), std::string::npos);
    EXPECT_NE(lines[1].find(" invalid list: NULL"), std::string::npos);
    cap.clear();
    // The _f form takes the file and line to blame, so the error names the caller.
    EXPECT_EQ(list_shift_f(nullptr, "caller.cpp", 77), nullptr);
    EXPECT_TRUE(cap.contains("caller.cpp:77: invalid list: NULL"));
}

TEST(List, CapRefusesInsertions)
{
    char a[] = "a", b[] = "b", c[] = "c";
    // Zero and negative caps both mean no limit.
    for (ssize_t cap_value : {0, -1}) {
        LIST *l = new_generic_list(cap_value);
        for (int i = 0; i < 100; i++)
            ASSERT_EQ(list_push(l, a, nullptr), 1);
        list_destroy(&l);
    }
    LIST *l = new_generic_list(2);
    LogCapture cap(7);
    EXPECT_EQ(list_push(l, a, nullptr), 1);
    EXPECT_EQ(list_unshift(l, b, nullptr), 1);
    EXPECT_EQ(list_push(l, c, nullptr), 0);
    EXPECT_EQ(list_push_sorted(l, c, cmp_first_char, nullptr), 0);
    EXPECT_TRUE(cap.contains("list is full"));
    EXPECT_EQ(contents(l), (std::vector<std::string>{"b", "a"}));
    check_invariants(l);
    list_destroy(&l);
}

TEST(List, SortedInsertsOrderEquals)
{
    // Equal keys: push_sorted keeps insertion order, unshift_sorted reverses it.
    char k1[] = "b1", k2[] = "b2", k3[] = "a", k4[] = "c", k5[] = "b3";
    LIST *p = new_generic_list(-1), *u = new_generic_list(-1);
    // All three keys starting with b are equal. Inserted as b1, b2, b3, they stay that way in p
    // and come out as b3, b2, b1 in u.
    for (char *s : {k1, k2, k3, k4, k5}) {
        list_push_sorted(p, s, cmp_first_char, nullptr);
        list_unshift_sorted(u, s, cmp_first_char, nullptr);
    }
    EXPECT_EQ(contents(p), (std::vector<std::string>{"a", "b1", "b2", "b3", "c"}));
    EXPECT_EQ(contents(u), (std::vector<std::string>{"a", "b3", "b2", "b1", "c"}));
    check_invariants(p);
    check_invariants(u);
    list_destroy(&p);
    list_destroy(&u);
}

TEST(List, RemovalKeepsLinksRight)
{
    LIST *l = new_generic_list(-1);
    LogCapture cap(7);
    // Taking from an empty list is normal and logs nothing, whereas removing a NULL node below is
    // reported.
    EXPECT_EQ(list_pop_f(l), nullptr);
    EXPECT_EQ(list_shift(l), nullptr);
    EXPECT_EQ(cap.text(), "");
    EXPECT_EQ(remove_list_node_f(l, nullptr), nullptr);
    EXPECT_TRUE(cap.contains("can't remove from NULL list->start"));

    char a[] = "a", b[] = "b", c[] = "c", d[] = "d";
    for (char *s : {a, b, c, d})
        list_push(l, s, nullptr);
    // Removal returns the payload, not the node. After b, d and a are taken, c is left as both
    // start and end.
    EXPECT_EQ(remove_list_node_f(l, l->start->next), b); // middle
    EXPECT_EQ(list_pop_f(l), d);
    EXPECT_EQ(list_shift(l), a);
    check_invariants(l);
    EXPECT_EQ(remove_list_node_f(l, l->start), c); // the only node
    EXPECT_EQ(l->start, nullptr);
    EXPECT_EQ(l->end, nullptr);
    EXPECT_EQ(l->item_count, 0u);
    list_destroy(&l);
}

TEST(List, NodeOperationsHandOverNodes)
{
    LIST *from = new_generic_list(-1), *to = new_generic_list(1);
    char a[] = "a", b[] = "b";
    list_push(from, a, nullptr);
    list_push(from, b, nullptr);
    LIST_NODE *n = list_node_shift(from);
    EXPECT_EQ(n->next, nullptr);
    EXPECT_EQ(list_node_push(to, n), 1);
    LIST_NODE *m = list_node_pop(from);
    // A refused insertion leaves the node with the caller, which must free it; the payload is a
    // local array and is not freed.
    EXPECT_EQ(list_node_unshift(to, m), 0); // full
    free(m);
    EXPECT_EQ(contents(to), (std::vector<std::string>{"a"}));
    check_invariants(from);
    check_invariants(to);
    list_destroy(&from);
    list_destroy(&to);
}

TEST(List, SearchEmptyAndDestroy)
{
    LIST *l = new_generic_list(-1);
    char a[] = "same", copy[] = "same";
    list_push(l, a, nullptr);
    EXPECT_NE(list_search(l, a), nullptr);
    EXPECT_EQ(list_search(l, copy), nullptr); // pointers, not contents
    EXPECT_EQ(list_search_with_f(l, [](void *p) { return (int)(((char *)p)[0] == 's'); })->ptr, a);

    freed = 0;
    // The list now mixes payloads with and without a free function. Emptying it raises freed by
    // two only: the local array and keep are left alone, and keep is released by the test.
    list_push(l, strdup("x"), count_free);
    list_push(l, strdup("y"), count_free);
    char *keep = strdup("z");
    list_push(l, keep, nullptr);
    EXPECT_EQ(list_empty(l), 1);
    EXPECT_EQ(freed, 2);
    free(keep);

    char *p1 = strdup("p");
    list_push(l, p1, count_free);
    // The function given here replaces the one stored in each node, so NULL suppresses count_free
    // and p1 still belongs to the test.
    EXPECT_EQ(list_empty_with_f(l, nullptr), 1); // payloads left alone
    EXPECT_EQ(freed, 2);
    free(p1);

    list_push(l, strdup("q"), count_free);
    // Destroying runs the stored free functions and sets the caller's pointer to NULL, which is
    // how the second call below can tell.
    EXPECT_EQ(list_destroy(&l), 1);
    EXPECT_EQ(l, nullptr);
    EXPECT_EQ(freed, 3);
    LogCapture cap(7);
    EXPECT_EQ(list_destroy(&l), 0);
    EXPECT_TRUE(cap.contains("list already destroyed"));
}
