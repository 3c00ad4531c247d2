// The line breaker on measured items: breaking, hit tests and spans.
#include <gtest/gtest.h>

#include <vector>

#include "orv_wrap.h"

namespace {

struct Line {
    size_t first, end;
    double width;
    bool operator==(const Line &o) const { return first == o.first && end == o.end && width == o.width; }
};

void collect(size_t first, size_t end, size_t line, void *user, double width)
{
    auto *lines = static_cast<std::vector<Line> *>(user);
    EXPECT_EQ(line, lines->size());
    lines->push_back({first, end, width});
}

const int W = 0, S = ORV_WRAP_BREAK, N = ORV_WRAP_NEWLINE;

struct WrapCase {
    const char *name;
    std::vector<ORV_WRAP_ITEM> items;
    double max_w;
    std::vector<Line> lines;
    size_t count;
};

TEST(Wrap, LayoutTable)
{
    const WrapCase cases[] = {
        {"space dropped at 40", {{20, W}, {5, S}, {20, W}}, 40, {{0, 1, 20}, {2, 3, 20}}, 2},
        {"exact fit at 45", {{20, W}, {5, S}, {20, W}}, 45, {{0, 3, 45}}, 1},
        {"too wide alone", {{100, W}}, 50, {{0, 1, 100}}, 1},
        {"no breaks", {{30, W}, {30, W}, {30, W}}, 50, {{0, 1, 30}, {1, 2, 30}, {2, 3, 30}}, 3},
        {"newline", {{10, W}, {0, N}, {10, W}}, 50, {{0, 1, 10}, {2, 3, 10}}, 2},
        {"final newline counts an empty line", {{10, W}, {0, N}}, 50, {{0, 1, 10}}, 2},
        // Items after the remembered space move to the next line.
        {"soft break carries", {{20, W}, {5, S}, {10, W}, {10, W}}, 40, {{0, 1, 20}, {2, 4, 20}}, 2},
        // A line's own leading space is no place to break.
        {"leading space", {{10, W}, {0, N}, {5, S}, {30, W}, {30, W}}, 50, {{0, 1, 10}, {2, 4, 35}, {4, 5, 30}}, 3},
        {"both bits: forced wins", {{10, W}, {3, S | N}, {10, W}}, 50, {{0, 1, 10}, {2, 3, 10}}, 2},
        {"zero width: one item a line", {{10, W}, {5, S}, {10, W}}, 0, {{0, 1, 10}, {2, 3, 10}}, 2},
    };
    for (const WrapCase &c : cases) {
        std::vector<Line> got;
        size_t n = orv_wrap_layout(c.items.data(), c.items.size(), collect, &got, c.max_w);
        EXPECT_EQ(n, c.count) << c.name;
        EXPECT_EQ(got, c.lines) << c.name;
        EXPECT_EQ(orv_wrap_layout(c.items.data(), c.items.size(), nullptr, nullptr, c.max_w), c.count) << c.name;
    }
    EXPECT_EQ(orv_wrap_layout(nullptr, 3, collect, nullptr, 10), 1u);
}

TEST(Wrap, HitTests)
{
    const ORV_WRAP_ITEM it[] = {{20, W}, {5, S}, {20, W}};
    struct {
        double x, y;
        size_t want;
    } cases[] = {
        {5, 0, 0},    // left of the first item's middle
        {15, 0, 1},   // right of it: the line's end, in front of the dropped space
        {100, 5, 1},  // right of everything on the line
        {0, 15, 2},   // second line
        {12, 15, 3},  // right of bb's middle: the end
        {0, 25, 3},   // below the last line
        {0, -1, 0},   // above
    };
    for (auto &c : cases)
        EXPECT_EQ(orv_wrap_index_at(it, 3, 40, 10, c.x, c.y), c.want) << c.x << "," << c.y;
    EXPECT_EQ(orv_wrap_index_at(nullptr, 3, 40, 10, 1, 1), 0u);
    // A text ending in a newline: its uncounted last line answers the count.
    const ORV_WRAP_ITEM nl[] = {{10, W}, {0, N}};
    EXPECT_EQ(orv_wrap_index_at(nl, 2, 40, 10, 0, 15), 2u);
}

struct Span {
    size_t line;
    double x0, x1;
};

void spans(size_t line, void *user, double x0, double x1)
{
    static_cast<std::vector<Span> *>(user)->push_back({line, x0, x1});
}

TEST(Wrap, Spans)
{
    const ORV_WRAP_ITEM it[] = {{20, W}, {5, S}, {20, W}};
    std::vector<Span> a, b;
    EXPECT_EQ(orv_wrap_span_rects(it, 3, 0, 3, spans, &a, 40), 2u);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[1].line, 1u);
    EXPECT_EQ(a[1].x1, 20);
    // Reversed bounds give the same spans; a bound past the end is cut.
    EXPECT_EQ(orv_wrap_span_rects(it, 3, 100, 0, spans, &b, 40), 2u);
    EXPECT_EQ(b.size(), 2u);
    // The dropped space alone covers nothing; one line with a range in it.
    EXPECT_EQ(orv_wrap_span_rects(it, 3, 1, 2, nullptr, nullptr, 40), 0u);
    std::vector<Span> c;
    EXPECT_EQ(orv_wrap_span_rects(it, 3, 1, 3, spans, &c, 100), 1u);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].x0, 20);
    EXPECT_EQ(c[0].x1, 45);
    EXPECT_EQ(orv_wrap_span_rects(it, 3, 2, 2, spans, &c, 40), 0u);
}

} // namespace
