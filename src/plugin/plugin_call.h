/* Pieces shared by the host's calls into plug-ins: the host's shared lock
   held for a scope, and the texts, colours and services of a call made from
   a photograph's instance. Internal to the plug-in host. */
#pragma once

#include "edit/edit_params.h"
#include "plugin/plugin_host.h"
#include "vrel_plugin.h"

struct PluginHold {
    PluginHold() { plugin_host_hold(); }
    ~PluginHold() { plugin_host_let_go(); }
    PluginHold(const PluginHold &) = delete;
    PluginHold &operator=(const PluginHold &) = delete;
};

/* What the texts and colours of a call point at; lives as long as the call. */
struct PluginCallParts {
    const char *texts[EDIT_PLUGIN_TEXTS];
    float colors[EDIT_PLUGIN_COLORS][4];
};

/* Texts up to the smaller of the declared and stored counts (the rest
   empty), colours stored first and declared after, and the service table of
   the plug-in's version. */
void plugin_call_fill(VREL_PLUGIN_CALL *call, PluginCallParts *parts, const EDIT_PLUGIN *instance,
                      const PLUGIN_ENTRY *entry);
