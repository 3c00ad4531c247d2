/* The device versions of the develop's heaviest work and of three stacking
   measures. Each uploads once, runs its kernels in queue order and reads the
   result back only at the end, so a failure on the way leaves the caller's
   memory as it was. Called under accel_lock only. */
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "accel/accel_opencl.h"
#include "edit/edit_params.h"
#include "pipe/st_detail.h"

namespace {

// Carries out each operation in the same pattern: take the started binding, check sizes and
// pointers, fill the device buffers, bind kernel arguments by position, enqueue, then read back.
// The develop operations share the binding's kept image and plane buffers, which are grown before
// use, while the stacking ones create their own buffers and hand them to Temporaries. Any failed
// step returns -1 and 0 means done. The limit here is the largest 32-bit signed value, because
// widths, heights and pixel counts go to the kernels as int.
constexpr size_t MAX_PIXELS = 2147483647u;

/* Sets each argument in order; false at the first refusal. */
struct Args {
    // Held by reference, so the CL_USE must outlive this object; each operation keeps its copy on
    // the stack for that reason.
    const CL_USE &u;
    cl_kernel k;
    cl_uint next = 0;
    bool ok = true;
    template <typename T> Args &operator()(const T &value)
    {
        // The size comes from the C++ type, so the type passed must be as wide as the kernel's
        // parameter. That is why callers cast flags and sizes to int first. After one refusal the
        // remaining calls are skipped and ok stays false.
        ok = ok && u.fn->SetKernelArg(k, next, sizeof value, &value) == CL_SUCCESS;
        next++;
        return *this;
    }
};

// Next multiple of m at or above n: 17 with m = 16 gives 32 / 16 * 16 = 32, and 32 stays 32.
size_t round_up(size_t n, size_t m)
{
    return (n + m - 1) / m * m;
}

// OpenCL 1.2 wants the global size to be a multiple of the group size, so the range is padded: 100
// by 50 runs as 112 by 64. The kernels therefore need the true size as arguments to leave the
// extra items idle.
bool run_2d(const CL_USE &u, cl_kernel k, size_t w, size_t h)
{
    const size_t global[2] = {round_up(w, 16), round_up(h, 16)}, local[2] = {16, 16};
    return u.fn->EnqueueNDRangeKernel(u.queue, k, 2, nullptr, global, local, 0, nullptr, nullptr) == CL_SUCCESS;
}

// Same padding in one dimension: 300 items run as 512. A true result means the kernel was queued,
// not that it has finished.
bool run_1d(const CL_USE &u, cl_kernel k, size_t n)
{
    const size_t global = round_up(n, 256), local = 256;
    return u.fn->EnqueueNDRangeKernel(u.queue, k, 1, nullptr, &global, &local, 0, nullptr, nullptr) == CL_SUCCESS;
}

bool write(const CL_USE &u, cl_mem mem, size_t bytes, const void *data)
{
    // The blocking write returns once the data has been copied, so callers may pass stack arrays
    // such as the blur weights.
    return u.fn->EnqueueWriteBuffer(u.queue, mem, CL_TRUE, 0, bytes, data, 0, nullptr, nullptr) == CL_SUCCESS;
}

bool read(const CL_USE &u, cl_mem mem, size_t bytes, void *data)
{
    // Blocking as well: it waits for the kernels queued before it, and the host memory is filled
    // on return.
    return u.fn->EnqueueReadBuffer(u.queue, mem, CL_TRUE, 0, bytes, data, 0, nullptr, nullptr) == CL_SUCCESS;
}

/* Releases the buffers an operation made, on every path. */
struct Temporaries {
    const CL_USE &u;
    // Starts all null, so an early return releases just the slots that were filled. Copying this
    // struct would release the same handles twice.
    cl_mem mem[4] = {};
    ~Temporaries()
    {
        for (cl_mem m : mem)
            if (m)
                u.fn->ReleaseMemObject(m);
    }
};

// Null on failure. The contents are undefined until a write or a kernel fills them.
cl_mem new_buffer(const CL_USE &u, cl_mem_flags flags, size_t bytes)
{
    cl_int err = CL_SUCCESS;
    cl_mem mem = u.fn->CreateBuffer(u.context, flags, bytes, nullptr, &err);
    if (mem && err != CL_SUCCESS) {
        u.fn->ReleaseMemObject(mem);
        mem = nullptr;
    }
    return mem;
}

/* Gaussian blur of a plane through the scratch plane; the result is back in
   `plane`. Weights as the processor's blur: radius 3 sigma, 1 to 31. */
bool blur_device_plane(const CL_USE &u, cl_mem plane, cl_mem scratch, int width, int height, float sigma)
{
    // Written as a negation so that a NaN sigma is also treated as nothing to blur; the plane is
    // left as it is and the step counts as done.
    if (!(sigma > 0.0f))
        return true;
    // Sigma 2 gives 6.5, cut to radius 6 and 13 weights; sigma 0.1 gives 0 and is raised to 1. The
    // cap of 31 means at most 63 weights, which is what the arrays below are sized for.
    const int r = std::clamp((int)(3.0f * sigma + 0.5f), 1, 31);
    double raw[63], sum = 0.0;
    for (int i = -r; i <= r; i++)
        sum += raw[i + r] = exp(-(double)i * i / (2.0 * (double)sigma * sigma));
    // Divided by their sum so that a flat plane keeps its level. The centre weight sits at index
    // r, and entries past 2r stay zero because the whole array is uploaded.
    float weights[64] = {};
    for (int i = 0; i <= 2 * r; i++)
        weights[i] = (float)(raw[i] / sum);
    // Blurs share one weights buffer. The write goes through the same queue, behind the kernels of
    // an earlier blur, so those still read their own weights.
    if (!write(u, *u.weights, sizeof weights, weights))
        return false;
    Args h{u, u.kernels[K_BLUR_H]};
    h(plane)(scratch)(width)(height)(*u.weights)(r);
    Args v{u, u.kernels[K_BLUR_V]};
    v(scratch)(plane)(width)(height)(*u.weights)(r);
    return h.ok && v.ok && run_2d(u, u.kernels[K_BLUR_H], width, height) &&
           run_2d(u, u.kernels[K_BLUR_V], width, height);
}

/* The luminance and a blurred copy of it, then the sharpen kernel. */
bool blurred_luma_step(const CL_USE &u, int width, int height, int n, float sigma, float amount, float threshold)
{
    // The luminance is computed twice because the blur works in place: p0 keeps the sharp version,
    // p1 becomes the blurred one and p2 is scratch.
    cl_mem img = *u.image, p0 = u.planes[0], p1 = u.planes[1], p2 = u.planes[2];
    Args a{u, u.kernels[K_LUMA_PLANE]};
    a(img)(p0)(n);
    if (!a.ok || !run_1d(u, a.k, n))
        return false;
    // Binding the same kernel again is allowed here, since an enqueued run keeps the argument
    // values it was queued with.
    Args b{u, u.kernels[K_LUMA_PLANE]};
    b(img)(p1)(n);
    if (!b.ok || !run_1d(u, b.k, n) || !blur_device_plane(u, p1, p2, width, height, sigma))
        return false;
    Args s{u, u.kernels[K_SHARPEN]};
    s(img)(p0)(p1)(n)(amount)(threshold);
    return s.ok && run_1d(u, s.k, n);
}

// Applies the steps in a fixed order, each changing the device image in place and reusing the
// planes, so nothing in a plane survives from one step to the next. The caller has already
// uploaded the image and checked that w * h fits an int.
bool detail_steps(const CL_USE &u, PIPE_IMAGE *image, const EDIT_PARAMS *e, float sigma)
{
    const int w = (int)image->width, h = (int)image->height, n = w * h;
    cl_mem img = *u.image, p0 = u.planes[0], p1 = u.planes[1], p2 = u.planes[2], p3 = u.planes[3];
    if (e->noise_impulse > 0.0f) {
        // A stronger setting lowers the threshold: 50 gives 0.5 * 0.25 + 0.02 = 0.145, and 100
        // gives 0.02.
        const float threshold = (1.0f - e->noise_impulse / 100.0f) * 0.25f + 0.02f;
        Temporaries t{u};
        // The kernel gets a second copy of the pixels beside the image. Uploading it from the host
        // is right only while this is the first step, when image->rgb still equals the device
        // image.
        t.mem[0] = new_buffer(u, CL_MEM_READ_WRITE, (size_t)n * 12);
        if (!t.mem[0] || !write(u, t.mem[0], (size_t)n * 12, image->rgb))
            return false;
        Args a{u, u.kernels[K_IMPULSE]};
        a(img)(t.mem[0])(w)(h)(threshold);
        // Waits for the kernel before the temporary copy is released at the end of this block.
        if (!a.ok || !run_2d(u, a.k, w, h) || u.fn->Finish(u.queue) != CL_SUCCESS)
            return false;
    }
    if (e->noise_chroma > 0.0f) {
        // The setting maps to a sigma of up to 6 at 100; 50 gives sigma 3 and a blur radius of 9.
        const float s = e->noise_chroma / 100.0f * 6.0f;
        Args a{u, u.kernels[K_CHROMA_SPLIT]};
        a(img)(p0)(p1)(n);
        if (!a.ok || !run_1d(u, a.k, n) || !blur_device_plane(u, p0, p2, w, h, s) ||
            !blur_device_plane(u, p1, p2, w, h, s))
            return false;
        Args b{u, u.kernels[K_CHROMA_MERGE]};
        b(img)(p0)(p1)(n);
        if (!b.ok || !run_1d(u, b.k, n))
            return false;
    }
    // Skipped when the measured noise is practically zero, even if the slider is set.
    if (e->noise_luminance > 0.0f && sigma > 0.0001f) {
        float t[5];
        st_detail_thresholds(e->noise_luminance, sigma, t);
        const float gamma = 2.2f;
        Args a{u, u.kernels[K_WL_ENCODE]};
        a(img)(p0)(p1)(p3)(n)(gamma);
        if (!a.ok || !run_1d(u, a.k, n))
            return false;
        for (int level = 0; level < 5; level++) {
            // The spacing doubles with each level: 1, 2, 4, 8, 16.
            const int hole = 1 << level;
            Args r{u, u.kernels[K_WL_ROWS]};
            r(p1)(p2)(w)(h)(hole);
            Args c{u, u.kernels[K_WL_COLUMNS]};
            // The rows pass goes from p1 to p2 and the columns pass from p2 back to p1, so each
            // level starts from the previous one's p1. Swapping the two passes would break that
            // chain. p3 is carried through the levels up to the gain step.
            c(p2)(p1)(p3)(w)(h)(hole)(t[level]);
            if (!r.ok || !c.ok || !run_2d(u, r.k, w, h) || !run_2d(u, c.k, w, h))
                return false;
        }
        Args g{u, u.kernels[K_WL_GAIN]};
        // Must receive the same gamma as the encode step.
        g(img)(p0)(p1)(p3)(n)(gamma);
        if (!g.ok || !run_1d(u, g.k, n))
            return false;
    }
    if (e->smooth_amount > 0.0f &&
        !blurred_luma_step(u, w, h, n, e->smooth_radius > 0.0f ? e->smooth_radius : 2.0f,
                           -e->smooth_amount / 100.0f, 0.0f))
        return false;
    // Smoothing above is this same step with a negative amount and a default radius of 2;
    // sharpening has no default radius and is skipped without one. The luminance is rebuilt
    // because smoothing may have changed the image.
    if (e->sharpen_amount > 0.0f && e->sharpen_radius > 0.0f &&
        !blurred_luma_step(u, w, h, n, e->sharpen_radius, e->sharpen_amount / 100.0f, e->sharpen_threshold))
        return false;
    return true;
}

/* The combine settings as the caller lays them out. */
struct COMBINE_SETTINGS {
    // Copied byte for byte from the caller's memory, so the order and width of these fields must
    // match the caller's layout: one 32-bit integer, then six floats.
    int32_t method;
    float klo, khi, plo, phi, code_scale, code_offset;
};

} // namespace

int accel_opencl_edit_pixels(PIPE_IMAGE *image, const ACCEL_EDIT_PASS *pass)
{
    const CL_USE u = accel_cl_use();
    if (!u.fn || !image || !image->rgb || !pass)
        return -1;
    const size_t n = (size_t)image->width * image->height;
    if (n == 0 || n > MAX_PIXELS)
        return -1;
    // Three floats per pixel for the image and one for each plane. u holds pointers to the buffer
    // handles, so they are dereferenced only after this call has made sure the buffers exist.
    if (!accel_cl_ensure_buffers(12 * n, 4 * n) || !accel_cl_ensure_tables())
        return -1;
    if (!write(u, *u.image, 12 * n, image->rgb) || !write(u, *u.matrix, sizeof pass->matrix, pass->matrix))
        return -1;
    // Reads a fixed 4096 bytes from the tone table, and 12288, three times that, from the curves
    // below; the caller's arrays must be at least that long.
    if (pass->has_tone && pass->tone && !write(u, *u.tone, 4096, pass->tone))
        return -1;
    if (pass->has_curve && pass->curves && !write(u, *u.curves, 12288, pass->curves))
        return -1;
    // The map travels in plane 0, which has room for one float per image pixel, so a map with more
    // cells than the image has pixels is not used. A 200 by 60 map on a 100 by 100 image is 12000
    // against 10000.
    const bool map = pass->lmap && pass->lmap_w > 0 && pass->lmap_h > 0 && pass->lmap_factor > 0 &&
                     (uint64_t)pass->lmap_w * (uint64_t)pass->lmap_h <= n;
    if (map && !write(u, u.planes[0], (size_t)pass->lmap_w * pass->lmap_h * 4, pass->lmap))
        return -1;
    const int w = (int)image->width, h = (int)image->height;
    Args a{u, u.kernels[K_EDIT_PIXELS]};
    // The lines below continue one argument list, so their order is the kernel's parameter order.
    // A zero map width stands for no map.
    a(*u.image)(w)(h)(pass->wb[0])(pass->wb[1])(pass->wb[2]);
    a((int)(pass->has_vignette != 0))(pass->vig_amount / 100.0f)(pass->vk1)(pass->vk2)(pass->vk3);
    a((int)(pass->has_tone != 0))(*u.tone)(*u.matrix)((int)(pass->has_curve != 0))(*u.curves);
    a(pass->toe)(pass->margin)(u.planes[0])(map ? pass->lmap_w : 0)(pass->lmap_h)(pass->lmap_factor);
    if (!a.ok || !run_2d(u, a.k, w, h) || u.fn->Finish(u.queue) != CL_SUCCESS)
        return -1;
    return read(u, *u.image, 12 * n, image->rgb) ? 0 : -1;
}

int accel_opencl_detail(PIPE_IMAGE *image, const EDIT_PARAMS *edit)
{
    const CL_USE u = accel_cl_use();
    if (!u.fn || !image || !image->rgb || !edit)
        return -1;
    if (st_detail_is_identity(edit))
        return 0;
    // Clarity stays on the processor; decided before anything is uploaded.
    if (edit->clarity != 0.0f)
        return -1;
    // Measured on the processor from the untouched pixels, before any step changes them, and only
    // when luminance denoising needs it.
    const float sigma = edit->noise_luminance > 0.0f ? st_detail_noise_sigma(image) : 0.0f;
    const size_t n = (size_t)image->width * image->height;
    // An empty image counts as done here, whereas the pixel edit declines it.
    if (n == 0)
        return 0;
    if (n > MAX_PIXELS)
        return -1;
    if (!accel_cl_ensure_buffers(12 * n, 4 * n) || !accel_cl_ensure_tables() ||
        !write(u, *u.image, 12 * n, image->rgb))
        return -1;
    if (!detail_steps(u, image, edit, sigma) || u.fn->Finish(u.queue) != CL_SUCCESS)
        return -1;
    return read(u, *u.image, 12 * n, image->rgb) ? 0 : -1;
}

int accel_opencl_demosaic(const float *mosaic, uint32_t width, uint32_t height, const int cfa[4], PIPE_IMAGE *out)
{
    const CL_USE u = accel_cl_use();
    if (!u.fn || !mosaic || !cfa || !out || !out->rgb || out->width != width || out->height != height)
        return -1;
    const size_t n = (size_t)width * height;
    if (n == 0 || n > MAX_PIXELS)
        return -1;
    // Each entry must be a channel index from 0 to 2.
    for (int i = 0; i < 4; i++)
        if (cfa[i] < 0 || cfa[i] > 2)
            return -1;
    if (!accel_cl_ensure_buffers(12 * n, 4 * n))
        return -1;
    int32_t table[4] = {cfa[0], cfa[1], cfa[2], cfa[3]};
    Temporaries t{u};
    t.mem[0] = new_buffer(u, CL_MEM_READ_ONLY, sizeof table);
    if (!t.mem[0] || !write(u, t.mem[0], sizeof table, table) || !write(u, u.planes[0], 4 * n, mosaic))
        return -1;
    const int w = (int)width, h = (int)height;
    Args a{u, u.kernels[K_DEMOSAIC]};
    a(u.planes[0])(*u.image)(w)(h)(t.mem[0]);
    if (!a.ok || !run_2d(u, a.k, w, h) || u.fn->Finish(u.queue) != CL_SUCCESS)
        return -1;
    return read(u, *u.image, 12 * n, out->rgb) ? 0 : -1;
}

int accel_opencl_stack_combine(const uint16_t *strip, uint32_t frames, uint32_t frame_len, const float *weights,
                               const void *settings, float *out)
{
    const CL_USE u = accel_cl_use();
    // The strip holds frames * frame_len 16-bit samples, capped at 2^31 of them. The frame cap
    // also keeps 12 * frames below within 32 bits.
    if (!u.fn || !strip || !weights || !settings || !out || frames < 1 || frames > 65535 || frame_len < 1 ||
        frame_len > MAX_PIXELS || (uint64_t)frames * frame_len > 2147483648u)
        return -1;
    if (accel_cl_stack_acc_size() == 0)
        return -1;
    COMBINE_SETTINGS s;
    memcpy(&s, settings, sizeof s);
    // Limits the scratch buffer to 256 MiB at 12 bytes per frame and pixel: 100 frames give
    // 268435456 / 1200 = 223696 pixels at a time. Even 65535 frames leave 341, so the test below
    // only turns away strips of fewer than 256 pixels.
    const uint32_t chunk = std::min<uint32_t>(frame_len, 268435456u / (12u * frames));
    if (chunk <= 255)
        return -1;
    Temporaries t{u};
    t.mem[0] = accel_cl_stack_buffer((size_t)2 * frames * frame_len, strip);
    t.mem[1] = accel_cl_stack_buffer((size_t)4 * frames, weights);
    t.mem[2] = new_buffer(u, CL_MEM_READ_WRITE, (size_t)12 * frames * chunk);
    t.mem[3] = new_buffer(u, CL_MEM_WRITE_ONLY, (size_t)4 * chunk);
    if (!t.mem[0] || !t.mem[1] || !t.mem[2] || !t.mem[3])
        return -1;
    cl_kernel k = u.kernels[K_STACK_COMBINE];
    Args a{u, k};
    // The two zeros hold positions 3 and 4, the start and the count, which the loop sets for each
    // chunk. Adding an argument before them would shift those numbers.
    a(t.mem[0])((int)frames)((int)frame_len)(0)(0)(t.mem[1])(s.method)(s.klo)(s.khi)(s.plo)(s.phi);
    a(s.code_scale)(s.code_offset)(t.mem[2])((int)chunk)(t.mem[3]);
    if (!a.ok)
        return -1;
    // With 500000 pixels and chunks of 223696 the starts are 0, 223696 and 447392, and the last
    // count is 52608. The blocking read empties the result buffer before the next chunk reuses it.
    for (uint32_t first = 0; first < frame_len; first += chunk) {
        const int count = (int)std::min(chunk, frame_len - first), at = (int)first;
        if (u.fn->SetKernelArg(k, 3, sizeof at, &at) != CL_SUCCESS ||
            u.fn->SetKernelArg(k, 4, sizeof count, &count) != CL_SUCCESS || !run_1d(u, k, count) ||
            !read(u, t.mem[3], (size_t)4 * count, out + first))
            return -1;
    }
    return 0;
}

int accel_opencl_stack_grade(const float *plane, uint32_t width, uint32_t height, uint32_t factor, double *result)
{
    const CL_USE u = accel_cl_use();
    if (!u.fn || !plane || !result || factor < 1 || factor > width || height < factor ||
        (uint64_t)width * height > MAX_PIXELS)
        return -1;
    const int acc = accel_cl_stack_acc_size();
    if (acc == 0)
        return -1;
    // Whole cells only: a width of 1000 with factor 3 gives 333 and ignores the last column. The
    // checks above keep both sides at 1 or more.
    const int w = (int)width, ow = (int)(width / factor), oh = (int)(height / factor), f = (int)factor;
    Temporaries t{u};
    t.mem[0] = accel_cl_stack_buffer((size_t)4 * width * height, plane);
    t.mem[1] = new_buffer(u, CL_MEM_READ_WRITE, (size_t)4 * ow * oh);
    t.mem[2] = new_buffer(u, CL_MEM_READ_WRITE, (size_t)4 * ow * oh);
    // Two sums for each reduced row, in the device's accumulator size.
    t.mem[3] = new_buffer(u, CL_MEM_WRITE_ONLY, (size_t)acc * 2 * oh);
    if (!t.mem[0] || !t.mem[1] || !t.mem[2] || !t.mem[3])
        return -1;
    const int one = 1;
    Args r{u, u.kernels[K_STACK_REDUCE]};
    r(t.mem[0])(w)(t.mem[1])(ow)(oh)(f);
    if (!r.ok || !run_2d(u, r.k, ow, oh))
        return -1;
    Args across{u, u.kernels[K_STACK_BLUR_LINE]};
    across(t.mem[1])(t.mem[2])(ow)(oh)(ow)(one)(one);
    if (!across.ok || !run_2d(u, across.k, ow, oh))
        return -1;
    // The same kernel with the two lengths and the two strides exchanged, so it runs along
    // columns; the result ends up back in mem[1], where the next kernel reads it.
    Args down{u, u.kernels[K_STACK_BLUR_LINE]};
    down(t.mem[2])(t.mem[1])(oh)(ow)(one)(ow)(one);
    if (!down.ok || !run_2d(u, down.k, oh, ow))
        return -1;
    Args g{u, u.kernels[K_STACK_TENENGRAD]};
    g(t.mem[1])(ow)(oh)(t.mem[3]);
    if (!g.ok || !run_1d(u, g.k, oh))
        return -1;
    double *sums = (double *)malloc(sizeof(double) * 2 * oh);
    if (!sums || !accel_cl_read_sums(t.mem[3], (size_t)2 * oh, sums)) {
        free(sums);
        return -1;
    }
    double v = 0.0, tt = 0.0;
    for (int y = 0; y < oh; y++) {
        v += sums[2 * y];
        tt += sums[2 * y + 1];
    }
    free(sums);
    // Dividing by the squared mean makes the grade independent of brightness. With m = 100, v = 50
    // and tt = 2 the mean is 0.5 and the result 0.02 / 0.25 = 0.08. A plane with practically no
    // light gets 0 instead of a division by zero.
    const double m = (double)ow * oh, mean = v / m;
    *result = mean > 1e-12 ? std::max(tt / m, 0.0) / (mean * mean) : 0.0;
    return 0;
}

int accel_opencl_stack_ncc(const float *ref, const float *window, uint32_t width, uint32_t height, uint32_t radius,
                           double *out)
{
    const CL_USE u = accel_cl_use();
    if (!u.fn || !ref || !window || !out || width == 0 || height == 0)
        return -1;
    // Every shift from -radius to radius on both axes: radius 3 gives 7 * 7 = 49. The window must
    // therefore extend the reference by radius on each side, and out must hold one double per
    // shift.
    const uint64_t side = 2ull * radius + 1, shifts = side * side;
    if (shifts > 16777216u || (uint64_t)(width + 2ull * radius) * (height + 2ull * radius) > MAX_PIXELS)
        return -1;
    const int acc = accel_cl_stack_acc_size();
    if (acc == 0)
        return -1;
    // Splits the rows into blocks so that few shifts still make roughly 16384 work items. For 49
    // shifts f is 335; a height of 1000 then gives blocks of 3 rows and 334 of them, the last with
    // a single row. From 16384 shifts on there is one block.
    const uint64_t f = std::min<uint64_t>((shifts + 16383) / shifts, height);
    const uint64_t block = (height + f - 1) / f, blocks = (height + block - 1) / block;
    Temporaries t{u};
    t.mem[0] = accel_cl_stack_buffer((size_t)4 * width * height, ref);
    t.mem[1] = accel_cl_stack_buffer((size_t)4 * (width + 2 * radius) * (height + 2 * radius), window);
    t.mem[2] = new_buffer(u, CL_MEM_WRITE_ONLY, (size_t)acc * 5 * shifts * blocks);
    if (!t.mem[0] || !t.mem[1] || !t.mem[2])
        return -1;
    Args a{u, u.kernels[K_STACK_NCC]};
    a(t.mem[0])(t.mem[1])((int)width)((int)height)((int)radius)((int)block)((int)blocks)(t.mem[2]);
    if (!a.ok || !run_2d(u, a.k, shifts, blocks))
        return -1;
    const size_t count = 5 * shifts * blocks;
    double *sums = (double *)malloc(sizeof(double) * count);
    if (!sums || !accel_cl_read_sums(t.mem[2], count, sums)) {
        free(sums);
        return -1;
    }
    const double m = (double)width * height;
    // Sums are stored by shift, then block, then five values: shift 2, block 1, value 4 of 334
    // blocks is at (2 * 334 + 1) * 5 + 4 = 3349.
    for (uint64_t s = 0; s < shifts; s++) {
        double k[5] = {0, 0, 0, 0, 0};
        for (uint64_t b = 0; b < blocks; b++)
            for (int j = 0; j < 5; j++)
                k[j] += sums[(s * blocks + b) * 5 + j];
        // k[0] and k[1] are the plain sums of the two pictures, k[2] and k[3] their sums of
        // squares, k[4] the sum of products. For 1, 2, 3, 4 against its double, va = 30 - 25 = 5,
        // vc = 120 - 100 = 20 and the result is (60 - 50) / sqrt(100) = 1.
        const double va = k[2] - k[0] * k[0] / m, vc = k[3] - k[1] * k[1] / m;
        // A picture whose variation is within rounding error of its energy counts as flat and
        // scores 0, which also keeps the root away from zero.
        if (va <= (k[2] + 1e-30) * 1e-12 || vc <= (k[3] + 1e-30) * 1e-12)
            out[s] = 0.0;
        else
            out[s] = (k[4] - k[0] * k[1] / m) / sqrt(va * vc);
    }
    free(sums);
    return 0;
}
