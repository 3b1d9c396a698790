// PNG output through librsvg and cairo.
#include "PlotRaster.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cmath>
#include <memory>

namespace varnex::app {

namespace {

// Deleters for unique_ptr, so every early return below releases the handle, surface and context it
// has made.
struct GObjectRelease {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct SurfaceRelease {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextRelease {
    void operator()(cairo_t* context) const { cairo_destroy(context); }
};

// Frees the GError it is given and returns its message, or `fallback` when there is no error or no
// message.
std::string TakeError(GError* error, const char* fallback) {
    std::string reason = error != nullptr && error->message != nullptr ? error->message : fallback;
    if (error != nullptr) {
        g_error_free(error);
    }
    return reason;
}

} // namespace

std::string WritePng(const std::string& svg, const std::string& path) {
    GError* error = nullptr;
    const std::unique_ptr<RsvgHandle, GObjectRelease> handle(
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error));
    if (!handle) {
        return "cannot read the picture: " + TakeError(error, "unknown error");
    }
    gdouble width = 0;
    gdouble height = 0;
    // The negated comparisons also reject NaN; the 16384 cap bounds the image, which at 4 bytes
    // per ARGB32 pixel is at most 16384 × 16384 × 4 bytes, 1 GiB.
    if (rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &width, &height) == FALSE || !(width >= 1) ||
        !(height >= 1) || width > 16384 || height > 16384) {
        return "the picture has no usable size";
    }
    // Rounded up, so a width of 640.2 gives 641 columns and no drawing is cut off.
    const int w = static_cast<int>(std::ceil(width));
    const int h = static_cast<int>(std::ceil(height));
    const std::unique_ptr<cairo_surface_t, SurfaceRelease> surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        return "cannot make an image of " + std::to_string(w) + " x " + std::to_string(h) + " pixels";
    }
    {
        // Scoped so the context is destroyed before the surface is written to the file.
        const std::unique_ptr<cairo_t, ContextRelease> context(cairo_create(surface.get()));
        const RsvgRectangle viewport{0, 0, static_cast<double>(w), static_cast<double>(h)};
        if (rsvg_handle_render_document(handle.get(), context.get(), &viewport, &error) == FALSE) {
            return "cannot draw the picture: " + TakeError(error, "unknown error");
        }
    }
    const cairo_status_t status = cairo_surface_write_to_png(surface.get(), path.c_str());
    if (status != CAIRO_STATUS_SUCCESS) {
        return std::string("cannot write the file: ") + cairo_status_to_string(status);
    }
    // An empty string signals success to the caller.
    return {};
}

} // namespace varnex::app
