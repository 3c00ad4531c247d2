/* The user documentation compiled into the program: eleven Markdown pages,
   each a title and its text, both constant. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HELP_TOPIC {
    const char *title;
    const char *text;
} HELP_TOPIC;

/* 11. */
int help_topic_count(void);
/* The topic n for 0..10, null for anything else. */
const HELP_TOPIC *help_topic(int n);

#ifdef __cplusplus
}
#endif
