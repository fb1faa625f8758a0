// nuvreldewarp: a GstVideoFilter that dewarps side-by-side stereo fisheye frames (NV21, NV12 or
// I420) through libnuvrel into a side-by-side or top/bottom pair of 180 x 180 degree
// latitude/longitude views of the same format.
#ifndef NUVREL_PLUGINS_GSTREAMER_GSTNUVRELDEWARP_H
#define NUVREL_PLUGINS_GSTREAMER_GSTNUVRELDEWARP_H

#include <gst/video/gstvideofilter.h>

G_BEGIN_DECLS

#define GST_TYPE_NUVREL_DEWARP (gst_nuvrel_dewarp_get_type())
G_DECLARE_FINAL_TYPE(GstNuvrelDewarp, gst_nuvrel_dewarp, GST, NUVREL_DEWARP, GstVideoFilter)

typedef enum {
    GST_NUVREL_DEWARP_LAYOUT_SBS,
    GST_NUVREL_DEWARP_LAYOUT_TB,
} GstNuvrelDewarpLayout;

typedef enum {
    GST_NUVREL_DEWARP_OUTSIDE_EDGE,
    GST_NUVREL_DEWARP_OUTSIDE_BLACK,
} GstNuvrelDewarpOutside;

GST_ELEMENT_REGISTER_DECLARE(nuvreldewarp);

G_END_DECLS

#endif  // NUVREL_PLUGINS_GSTREAMER_GSTNUVRELDEWARP_H
