/* The crop tool on the loupe: drawing, moving and resizing the edit's crop
   box on the uncropped frame, optionally held to a ratio, and putting back
   the box the tool opened with. */
#include <math.h>

#include <algorithm>

#include "pipe/st_geometry.h"
#include "ui/ui_develop.h"
#include "ui/ui_develop_private.h"
#include "ui/ui_loupe.h"

namespace {

const float min_side = 0.02f; /* of the frame: no box is thinner */
const float grip_max = 8.0f;  /* screen pixels, never scaled */

// A crop box in fractions of the frame, from 0 to 1, measured from the top left corner.
struct Box {
    float x, y, w, h;
};

Box current_box(void)
{
    const EDIT_CROP &c = dev.params.crop;
    // No stored crop reads as the whole frame, so edges can be grabbed before any box exists;
    // has_box tells the two apart.
    if (c.w > 0 && c.h > 0)
        return {c.x, c.y, c.w, c.h};
    return {0, 0, 1, 1};
}

bool has_box(void)
{
    return dev.params.crop.w > 0 && dev.params.crop.h > 0;
}

void clear_drags(void)
{
    dev.crop_new = dev.crop_move = dev.crop_edges = 0;
}

void write_box(APP_STATE *app, Box b)
{
    if (!dev.open)
        return;
    EDIT_PARAMS edit = dev.params;
    edit.crop.x = b.x, edit.crop.y = b.y, edit.crop.w = b.w, edit.crop.h = b.h;
    ui_develop_set_params(app, &edit, 9);
}

/* The ratio as box width over height in frame fractions; 0 when free. */
float fraction_ratio(float *fw, float *fh)
{
    if (!(dev.crop_ratio > 0) || !ui_develop_crop_frame(fw, fh))
        return 0;
    // The ratio is in pixels and the box in fractions, hence the frame's shape: 1.5 on a 6000 by
    // 4000 frame is 1.0 here. fw and fh are set only when the result is not 0.
    return dev.crop_ratio * *fh / *fw;
}

Box drag_edges(float u, float v)
{
    u = std::clamp(u, 0.0f, 1.0f), v = std::clamp(v, 0.0f, 1.0f);
    // Bits: 1 left, 2 right, 4 top, 8 bottom. A corner has two set, such as 5 for the top left.
    int e = dev.crop_edges;
    // Each move is worked out afresh from the box at the press, so limits met on the way do not
    // pile up.
    const float *s = dev.crop_start;
    float R0 = s[0] + s[2], B0 = s[1] + s[3];
    // A dragged edge stops min_side short of the opposite one and cannot cross it.
    float L = e & 1 ? std::min(u, R0 - min_side) : s[0];
    float R = e & 2 ? std::max(u, L + min_side) : R0;
    float T = e & 4 ? std::min(v, B0 - min_side) : s[1];
    float B = e & 8 ? std::max(v, T + min_side) : B0;
    float fw, fh, r = fraction_ratio(&fw, &fh);
    if (!(r > 0))
        return {L, T, R - L, B - T};
    float w = R - L, h = B - T;
    bool sides = e & 3, ends = e & 12;
    if (sides && !ends) {
        // On a side the width leads and the height follows, centred on the old middle. If that
        // needs more than the full height, the height is 1 and the width is cut to r, with the
        // undragged side staying put.
        h = w / r;
        if (h > 1) {
            w = r, h = 1;
            if (e & 1)
                L = R - r;
        }
        T = std::clamp((T + B) / 2 - h / 2, 0.0f, 1 - h);
    } else if (ends && !sides) {
        w = r * h;
        if (w > 1) {
            h = 1 / r;
            if (e & 4)
                T = B - h;
            w = r * h;
        }
        L = std::clamp((L + R) / 2 - w / 2, 0.0f, 1 - w);
    } else {
        // A corner: the larger of the two asked widths, within the room
        // on the dragged sides; the opposite corner stays.
        w = std::max(w, h * r);
        // Room runs from the fixed side to the frame's edge: with L at 0.3 and the right side
        // dragged, w is at most 0.7. The next line turns the vertical room into a width in the
        // same way.
        w = std::min(w, e & 2 ? 1 - L : R);
        w = std::min(w, (e & 8 ? 1 - T : B) * r);
        h = w / r;
        if (e & 1)
            L = R - w;
        if (e & 4)
            T = B - h;
    }
    return {L, T, w, h};
}

Box draw_new(float u, float v)
{
    float ax = dev.crop_anchor[0], ay = dev.crop_anchor[1];
    float fw, fh, r = fraction_ratio(&fw, &fh);
    if (!(r > 0))
        return {std::min(u, ax), std::min(v, ay), fabsf(u - ax), fabsf(v - ay)};
    // With a ratio the pointer's horizontal distance alone sets the size; the vertical one only
    // decides whether the box goes up or down.
    float w = fabsf(u - ax), h = w / r;
    if (h > 1)
        h = 1, w = r;
    float left = u < ax ? ax - w : ax, top = v < ay ? ay - h : ay;
    // A box that would leave the frame is slid back, keeping its size, so the anchor may no longer
    // be its corner.
    left = std::min(std::max(left, 0.0f), 1 - w);
    top = std::min(std::max(top, 0.0f), 1 - h);
    return {left, top, w, h};
}

/* The settings the crop tool and its strip set, from one record to another. */
template <class To, class From> void take_geometry(To &to, const From &from)
{
    // Used both to save at opening and to restore on Cancel. A setting added to the strip must be
    // added here, or Cancel would leave it changed.
    to.crop = from.crop;
    to.rotation = from.rotation;
    to.flip_horizontal = from.flip_horizontal, to.flip_vertical = from.flip_vertical;
    to.straighten = from.straighten;
    to.perspective_vertical = from.perspective_vertical;
    to.perspective_horizontal = from.perspective_horizontal;
}

/* The frame after geometry for an edit of the open photograph, in pixels. */
bool frame_of(const EDIT_PARAMS *edit, float size[2])
{
    if (!dev.open || !dev.raw || !dev.raw->width || !dev.raw->height)
        return false;
    GEOMETRY_MAP map;
    st_geometry_map_init(&map, edit, dev.raw->flip, (int)dev.raw->width, (int)dev.raw->height);
    if (!(map.inner_width > 0) || !(map.inner_height > 0))
        return false;
    size[0] = map.inner_width, size[1] = map.inner_height;
    return true;
}

} // namespace

int crop_box_holds(const EDIT_CROP *box, float ratio, const float frame[2])
{
    if (!box || !(ratio > 0) || !(frame[0] > 0) || !(frame[1] > 0))
        return 0;
    const bool whole = !(box->w > 0) || !(box->h > 0);
    const float W = whole ? frame[0] : box->w * frame[0], H = whole ? frame[1] : box->h * frame[1];
    // One pixel of slack in either direction absorbs rounding, for example from whole pixels typed
    // in the fields.
    return fabsf(W - ratio * H) <= 1 || fabsf(W / ratio - H) <= 1;
}

void crop_keep_ratio(EDIT_CROP *box, float ratio, const float before[2], const float after[2])
{
    // A box that did not hold the ratio before is left as it is.
    if (!box || !(after[0] > 0) || !(after[1] > 0) || !crop_box_holds(box, ratio, before))
        return;
    // The whole frame, shown at the ratio, keeps it too: it becomes a box.
    if (!(box->w > 0) || !(box->h > 0))
        *box = EDIT_CROP{0, 0, 1, 1};
    const float W = box->w * before[0];
    // The largest box of the ratio keeps touching the frame's sides; a
    // smaller one keeps its share of it.
    const float largest_before = std::min(before[0], ratio * before[1]);
    const float largest_after = std::min(after[0], ratio * after[1]);
    // For 1:1, a 2000 pixel box in a 6000 by 4000 frame has share 0.5 of the largest, 4000. In a
    // 5000 by 3000 frame the largest is 3000, so it becomes 1500 by 1500: w 0.3, h 0.5.
    const float share = std::min(1.0f, W / largest_before);
    const float w = std::min(1.0f, share * largest_after / after[0]);
    const float h = std::min(1.0f, share * largest_after / ratio / after[1]);
    const float cx = box->x + box->w / 2, cy = box->y + box->h / 2;
    box->x = std::clamp(cx - w / 2, 0.0f, 1 - w);
    box->y = std::clamp(cy - h / 2, 0.0f, 1 - h);
    box->w = w, box->h = h;
}

void crop_follow_frame(EDIT_PARAMS *edit)
{
    const EDIT_PARAMS &was = dev.params;
    const EDIT_CROP &a = was.crop, &b = edit->crop;
    // Acts only when the straightening changed while turn and box did not. An edit that brings its
    // own box keeps it.
    if (!dev.crop_mode || !(dev.crop_ratio > 0) || edit->straighten == was.straighten ||
        edit->rotation != was.rotation || a.x != b.x || a.y != b.y || a.w != b.w || a.h != b.h)
        return;
    float before[2], after[2];
    if (frame_of(&was, before) && frame_of(edit, after))
        crop_keep_ratio(&edit->crop, dev.crop_ratio, before, after);
}

int crop_edges_at(float x, float y, float left, float top, float W, float H)
{
    Box b = current_box();
    float L = left + W * b.x, R = L + W * b.w, T = top + H * b.y, B = T + H * b.h;
    // At most a third of each side, so a small box keeps a middle that can be grabbed to move it.
    float t = std::min({grip_max, (R - L) / 3, (B - T) / 3});
    int edges = 0;
    if (T - t <= y && y <= B + t) {
        if (fabsf(x - L) <= t)
            edges |= 1;
        else if (fabsf(x - R) <= t)
            edges |= 2;
    }
    if (L - t <= x && x <= R + t) {
        if (fabsf(y - T) <= t)
            edges |= 4;
        else if (fabsf(y - B) <= t)
            edges |= 8;
    }
    return edges;
}

void crop_tool_switch(APP_STATE *app, int on)
{
    clear_drags();
    if (on) {
        // The state Cancel returns to, taken before the tool can change anything.
        take_geometry(dev.crop_kept, dev.params);
        dev.kept_crop_ratio = dev.crop_ratio;
        // A counter rather than a flag, so the strip can tell a new opening from one it has
        // already read.
        dev.crop_opened++;
    } else {
        dev.guide_mode = dev.guide_drawing = 0;
        dev.guide_count = 0;
    }
    dev.crop_mode = on ? 1 : 0;
    develop_render_soon(app, 1);
    dev.changed_at = develop_now(app);
    app->relayout = 1;
    develop_refresh_status();
    develop_mark_dirty(app);
}

int crop_tool_take(APP_STATE *app, int type, int button, float x, float y, bool inside)
{
    float left, top, W, H;
    if (!dev.crop_mode || !loupe_picture_rect(&left, &top, &W, &H) || !(W > 0) || !(H > 0))
        return 0;
    float u = (x - left) / W, v = (y - top) / H;
    if (type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN) {
        if (button != 1 || !inside)
            return 0;
        Box b = current_box();
        // Edges are tried before the inside because their grips reach into the box.
        int edges = crop_edges_at(x, y, left, top, W, H);
        if (edges) {
            dev.crop_edges = edges;
            dev.crop_start[0] = b.x, dev.crop_start[1] = b.y, dev.crop_start[2] = b.w, dev.crop_start[3] = b.h;
        } else if (has_box() && b.x <= u && u <= b.x + b.w && b.y <= v && v <= b.y + b.h) {
            dev.crop_move = 1;
            // The pointer's offset within the box is kept, so the box does not jump its corner to
            // the pointer.
            dev.crop_grab[0] = u - b.x, dev.crop_grab[1] = v - b.y;
        } else {
            dev.crop_new = 1;
            dev.crop_anchor[0] = u, dev.crop_anchor[1] = v;
        }
        return 1;
    }
    if (type == ALLEGRO_EVENT_MOUSE_AXES) {
        if (dev.crop_edges) {
            write_box(app, drag_edges(u, v));
        } else if (dev.crop_move) {
            Box b = current_box();
            b.x = std::min(std::max(0.0f, u - dev.crop_grab[0]), 1 - b.w);
            b.y = std::min(std::max(0.0f, v - dev.crop_grab[1]), 1 - b.h);
            write_box(app, b);
        } else if (dev.crop_new) {
            write_box(app, draw_new(u, v));
        } else {
            return 0;
        }
        return 1;
    }
    if (type == ALLEGRO_EVENT_MOUSE_BUTTON_UP) {
        if (dev.crop_edges)
            dev.crop_edges = 0;
        else if (dev.crop_move)
            dev.crop_move = 0;
        else if (dev.crop_new)
            dev.crop_new = 0;
        else
            return 0;
        return 1;
    }
    return 0;
}

int crop_tool_cursor(float x, float y, float left, float top, float W, float H)
{
    // 2 is drawing, 3 moving, and 4 plus the edge bits resizing. A running drag decides before the
    // position, so the cursor holds when the pointer slips off the edge.
    if (dev.crop_edges)
        return dev.crop_move ? 3 : 4 + dev.crop_edges;
    if (dev.crop_move)
        return 3;
    int edges = crop_edges_at(x, y, left, top, W, H);
    if (edges)
        return 4 + edges;
    // Without a crop the whole picture is ground for a new box, not something to move.
    if (!has_box())
        return 2;
    Box b = current_box();
    float u = (x - left) / W, v = (y - top) / H;
    return u >= b.x && u <= b.x + b.w && v >= b.y && v <= b.y + b.h ? 3 : 2;
}

extern "C" void ui_develop_set_crop_mode(APP_STATE *app, int on)
{
    // Asking for the state already in force does nothing; a second opening would otherwise
    // overwrite the kept settings Cancel needs.
    if (!app || !dev.raw || (on != 0) == (dev.crop_mode != 0))
        return;
    if (on)
        local_tools_off(app);
    crop_tool_switch(app, on);
}

extern "C" int ui_develop_crop_mode(void)
{
    return dev.crop_mode;
}

extern "C" void ui_develop_cancel_crop(APP_STATE *app)
{
    if (!app || !dev.raw || !dev.crop_mode)
        return;
    // Everything the tool and its strip set goes back, Clear's share too;
    // edits made meanwhile elsewhere stay.
    if (dev.open) {
        EDIT_PARAMS edit = dev.params;
        take_geometry(edit, dev.crop_kept);
        ui_develop_set_params(app, &edit, 9);
    }
    // The ratio is not part of the edit, so it is put back separately.
    dev.crop_ratio = dev.kept_crop_ratio;
    if (dev.raw && dev.crop_mode)
        crop_tool_switch(app, 0);
}

extern "C" int ui_develop_crop_frame(float *w, float *h)
{
    float size[2];
    // On failure *w and *h stay unwritten, so callers test the result first.
    if (!w || !h || !frame_of(&dev.params, size))
        return 0;
    *w = size[0], *h = size[1];
    return 1;
}

extern "C" void ui_develop_set_crop_ratio(float ratio)
{
    // Negative numbers and NaN both become 0, meaning free.
    dev.crop_ratio = ratio > 0 ? ratio : 0;
}

extern "C" int ui_develop_crop_grip(int which, float *x, float *y)
{
    float left, top, W, H;
    if (!x || !y || !dev.crop_mode || !loupe_picture_rect(&left, &top, &W, &H))
        return 0;
    Box b = current_box();
    // Takes the same bits as crop_edges_at. With neither bit of a pair set the middle is used, so
    // 1 is the middle of the left side and 0 the centre.
    float u = which & 1 ? b.x : which & 2 ? b.x + b.w : b.x + b.w / 2;
    float v = which & 4 ? b.y : which & 8 ? b.y + b.h : b.y + b.h / 2;
    *x = left + W * u, *y = top + H * v;
    return 1;
}
