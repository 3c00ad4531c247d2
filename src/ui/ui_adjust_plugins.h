/* What the two files of the panel's plug-in block share: the shown
   plug-in, the edit it sets up, and the widgets' callbacks. Not for other
   modules. */
#pragma once

#include <stddef.h>

#include "export/export_settings.h"
#include "plugin/plugin_host.h"
#include "ui/ui_adjust_private.h"
#include "ui/ui_export.h"

/* The plug-in chosen in the combo, if usable and switched on; else null. */
const PLUGIN_ENTRY *plugin_shown(APP_STATE *app);
/* The export's marks in a scratch edit (refilled on every call), or the
   open photograph's edit; null without one. */
const EDIT_PARAMS *plugin_target_edit(void);
int plugin_max_instances(const PLUGIN_ENTRY *e);
int plugin_count_of(const EDIT_PARAMS *edit, const char *id);
/* The index of the n-th instance of id in the edit, or -1. */
int plugin_nth(const EDIT_PARAMS *edit, const char *id, int n);
/* Colour c of the shown instance, else the descriptor's; 0 when none. */
int plugin_current_colour(APP_STATE *app, int c, float rgba[4]);
/* Bit c for each colour shown: present and, in a list, not taken out. */
int plugin_colours_in_use(APP_STATE *app);
/* "#RRGGBBAA", or "#RRGGBB" for a colour list. */
void plugin_colour_hex(const float rgba[4], bool no_alpha, char *out, size_t size);
void sync_plugins(APP_STATE *app);
/* The block's list: every usable plug-in switched on, the first selected. */
void adjust_fill_plugin_combo(ORV_GUI_CTX *ctx);
void adjust_plugins_members(void);

/* The widgets' callbacks (ui_adjust_plugin_edit.cpp). */
void on_plugin_chosen(int widget, int index, void *app);
void on_instance_chosen(int widget, int index, void *app);
void on_target_chosen(int widget, int index, void *app);
void on_export_shown(int widget, int checked, void *app);
void on_plugin_slider(int widget, double value, void *app);
void on_plugin_check(int widget, int checked, void *app);
void on_plugin_text(int widget, const char *text, void *app);
void on_plugin_font(int widget, int index, void *app);
void on_plugin_colour_button(int widget, void *app);
void on_instance_button(int widget, void *app);
