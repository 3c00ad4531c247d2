/* Running a photograph's plug-in instances on an image, and the questions
   callers ask around it. An instance is tied to the first usable table entry
   carrying its id; a plug-in missing here or switched off is skipped, never
   an error of the develop. Every function but plugin_host_differs_only_in_output
   may run on any thread, several at once. */
#pragma once

#include <stddef.h>

#include "edit/edit_params.h"
#include "pipe/pipe_image.h"

/* Runs the instances whose plug-in has this stage, in the edit's order. 0
   when all that ran succeeded (or none ran); -1 when one failed (the rest
   still ran) or for a null image, pixels or edit. */
int plugin_host_run(PIPE_IMAGE *image, const EDIT_PARAMS *edit, int stage);
/* The develop's last step; its caller keeps the image whatever happened. */
int plugin_host_apply(PIPE_IMAGE *image, const EDIT_PARAMS *edit);
int plugin_host_apply_output(PIPE_IMAGE *image, const EDIT_PARAMS *edit);

/* 1 when no switched-on instance names a usable, switched-on plug-in. */
int plugin_host_is_identity(const EDIT_PARAMS *edit);
/* 1 when some instance would run at the output stage. */
int plugin_host_has_output(const EDIT_PARAMS *edit);
/* 1 when the edits differ at most in the settings of output-stage
   instances. GUI thread only. */
int plugin_host_differs_only_in_output(const EDIT_PARAMS *a, const EDIT_PARAMS *b);
/* The number of switched-on instances that cannot run here; the first is
   described in the buffer. */
int plugin_host_unavailable(const EDIT_PARAMS *edit, char *buffer, size_t size);

/* An export's own marks, run as output-stage instances through a temporary
   edit holding them. apply: 0, or -1 when one failed or the temporary edit
   cannot be made (0 at once for no marks). unavailable: as
   plugin_host_unavailable over the marks; `count` without memory. */
int plugin_host_apply_marks(PIPE_IMAGE *image, const EDIT_PLUGIN *marks, int count);
int plugin_host_marks_unavailable(const EDIT_PLUGIN *marks, int count, char *buffer, size_t size);
/* Switches off every instance of the edit whose id is a mark's id. */
void plugin_host_drop_own_marks(EDIT_PARAMS *edit, const EDIT_PLUGIN *marks, int count);
