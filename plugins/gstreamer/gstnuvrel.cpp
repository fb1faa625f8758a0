// The gstnuvrel plugin: one element, nuvreldewarp. Its origin is a URL given by the build (the
// element's installed page by default).
#include <gst/gst.h>

#include "gstnuvreldewarp.h"

// Hands GStreamer a plugin descriptor whose init hook registers the element at load; a FALSE from
// that registration makes the load fail.
static gboolean plugin_init(GstPlugin* plugin) {
    return GST_ELEMENT_REGISTER(nuvreldewarp, plugin);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, nuvrel,
                  "Stereo fisheye dewarping to 180 x 180 degree latitude/longitude views (libnuvrel)", plugin_init,
                  NUVREL_PLUGIN_VERSION, "MIT/X11", "libnuvrel", NUVREL_PLUGIN_ORIGIN)
