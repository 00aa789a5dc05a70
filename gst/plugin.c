/*
 * Registers the encoder and levels elements when GStreamer loads the plugin.
 */
#include <gst/gst.h>

#include "qelenc32enc.h"
#include "qelenc32levels.h"

#ifndef PACKAGE
#define PACKAGE "qelenc32"
#endif

static gboolean plugin_init(GstPlugin *plugin) {
    gboolean registered = FALSE;
    /* ORed without short-circuit: both registrations are tried, and one success is enough for the
       plugin to load. */
    registered |= GST_ELEMENT_REGISTER(qelenc32enc, plugin);
    registered |= GST_ELEMENT_REGISTER(qelenc32levels, plugin);
    return registered;
}

/* GStreamer's name for the MIT licence is "MIT/X11". */
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, qelenc32,
                  "H.263 and multi-level video encoding through the qelenc32 library", plugin_init,
                  QELENC_GST_VERSION, "MIT/X11", "qelenc32", "https://qelenc32.example/")
