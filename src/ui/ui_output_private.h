/* The pure parts of the output windows, for their tests. */
#pragma once

/* The paper whose background is nearest; the darker one on a tie. */
int ui_output_paper_nearest(float background);
/* A base-10 whole number: the default when empty, 0 when it does not start with one. */
int ui_output_read_number(const char *text, int fallback);
