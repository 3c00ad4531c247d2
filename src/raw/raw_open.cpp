#include "raw/raw_open.h"

#include <stdlib.h>

#include "orv_log.h"

int raw_cfa_color(const RAW_IMAGE *image, uint32_t row, uint32_t col)
{
    ORV_ASSERT(image, 0);
    /* The layout word repeats every 8 rows and 2 columns of the raw frame; the
       margin parities move visible coordinates back onto that frame. */
    uint32_t r = ((row + image->cfa_row) * 2u) % 16u;
    uint32_t c = (col + image->cfa_col) % 2u;
    return (int)((image->filters >> (2u * (r | c))) & 3u);
}

void raw_image_free(RAW_IMAGE **image)
{
    if (!image || !*image)
        return;
    RAW_IMAGE *img = *image;
    free(img->bayer);
    free(img->banding_rows);
    free(img->banding_cols);
    free(img);
    *image = NULL;
}
