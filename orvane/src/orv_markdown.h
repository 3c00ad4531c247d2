/* A small line-based Markdown dialect: text becomes a flat document of
   blocks holding styled inline runs, and a document becomes plain text.
   The plain text is the coordinate system of every Markdown offset
   (selections, carets, copies). Reentrant; keeps no state. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Block types. */
#define ORV_MD_PARAGRAPH 0
#define ORV_MD_QUOTE 1
#define ORV_MD_CODE_BLOCK 2
#define ORV_MD_BULLETS 3
#define ORV_MD_ORDERED 4
#define ORV_MD_HEADING 5
#define ORV_MD_TABLE 6
#define ORV_MD_RULE 7

/* Run style bits. */
#define ORV_MD_STRONG 1
#define ORV_MD_EM 2
#define ORV_MD_CODE 4
#define ORV_MD_LINK 8
#define ORV_MD_STRIKE 16
#define ORV_MD_IMAGE 32

/* Parse flags. */
#define ORV_MD_HEADINGS 1
#define ORV_MD_TABLES 2
#define ORV_MD_AUTOLINKS 4
#define ORV_MD_STRIKETHROUGH 8
#define ORV_MD_ESCAPES 16
#define ORV_MD_NESTING 32
#define ORV_MD_RULES 64
#define ORV_MD_IMAGES 128
#define ORV_MD_RELATIVE_LINKS 256

#define ORV_MD_MAX_BLOCKS 1024
#define ORV_MD_MAX_ITEMS 1024
#define ORV_MD_MAX_RUNS 2048
#define ORV_MD_MAX_DEPTH 16
#define ORV_MD_MAX_CELLS 32

typedef struct ORV_MD_RUN {
    char *text;
    char *url; /* null unless a link or an image with an acceptable target */
    unsigned int style;
} ORV_MD_RUN;

typedef struct ORV_MD_RUNS {
    ORV_MD_RUN *runs;
    size_t count;
} ORV_MD_RUNS;

typedef struct ORV_MD_BLOCK {
    int type;
    ORV_MD_RUNS runs;   /* paragraph, quote, heading */
    char *code;         /* code block */
    ORV_MD_RUNS *items; /* list items, or table cells row by row */
    size_t item_count;
    int level;      /* heading 1..6 */
    size_t columns; /* table */
    unsigned char *align; /* per column: 0 left, 1 centre, 2 right */
    int depth;
    long start; /* ordered list; 0 counts from 1 */
} ORV_MD_BLOCK;

typedef struct ORV_MD_DOC {
    ORV_MD_BLOCK *blocks;
    size_t count;
} ORV_MD_DOC;

/* The document is set empty first; whatever it held is not freed. */
void orv_markdown_parse_ex(const char *text, size_t length, int flags, ORV_MD_DOC *doc);
void orv_markdown_parse(const char *text, size_t length, ORV_MD_DOC *doc);
void orv_markdown_free(ORV_MD_DOC *doc);
/* A new string for free(); null when memory runs out. */
char *orv_markdown_doc_to_plain(const ORV_MD_DOC *doc, size_t *out_length);
char *orv_markdown_to_plain(const char *text, size_t length, int flags, size_t *out_length);
/* Line feeds the plain text puts in front of block index. */
size_t orv_markdown_plain_sep(const ORV_MD_DOC *doc, size_t index);
/* A list item's plain-text marker ("  - ", "3. "); its length. */
int orv_markdown_plain_marker(const ORV_MD_BLOCK *block, size_t item_index, char *buffer, size_t size);
int orv_markdown_has_markup(const char *text, size_t length);
int orv_markdown_has_markup_ex(const char *text, size_t length, int flags);

#ifdef __cplusplus
}
#endif
