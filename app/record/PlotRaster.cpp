// SPDX-License-Identifier: MIT
// PNG output through librsvg and cairo.
#include "PlotRaster.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <librsvg/rsvg.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <chrono>
#include <cstdio>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "output/FileOutput.h"

namespace varnex::app {

namespace {

struct GObjectRelease {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct SurfaceRelease {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextRelease {
    void operator()(cairo_t* context) const { cairo_destroy(context); }
};

std::string TakeError(GError* error, const char* fallback) {
    std::string reason = error != nullptr && error->message != nullptr ? error->message : fallback;
    if (error != nullptr) {
        g_error_free(error);
    }
    return reason;
}

// How long the release waits for pango's font workers to finish. They sort a font list, which
// takes milliseconds; the bound only keeps a stuck worker from holding the program forever.
constexpr std::chrono::seconds kFontWorkersBound{30};

// Set once a font map has been finalized, from whichever thread dropped its last reference.
struct FinalizedFlag {
    std::mutex mutex;
    std::condition_variable changed;
    bool finalized = false;
};

void MarkFinalized(gpointer data) {
    const std::unique_ptr<std::shared_ptr<FinalizedFlag>> flag(static_cast<std::shared_ptr<FinalizedFlag>*>(data));
    {
        const std::lock_guard lock((*flag)->mutex);
        (*flag)->finalized = true;
    }
    (*flag)->changed.notify_all();
}

// The fonts a drawing loads stay in process-wide caches: this thread's default pango font map
// (fonts, font sets, a reference on fontconfig's configuration) and fontconfig's configuration and
// font caches. Once the picture is written nothing needs them, so they are released here, and the
// next picture loads them again.
//
// pango matches and sorts fonts on worker threads of its own, each holding a reference on the font
// map and on fontconfig's configuration until it is done; the map is finalized only after the last
// worker let go. fontconfig may be shut down only when nothing refers to it any more, so the release
// waits for the map's finalization (a destroy notify on its data runs at the very end of it) before
// calling FcFini. If that does not come within the bound, fontconfig is left as it is: a cache
// kept is harmless, a cache freed under a worker is not.
class FontRelease {
public:
    // Takes this thread's default font map, the one librsvg draws text with (pango makes it on the
    // first call).
    FontRelease() : flag_(std::make_shared<FinalizedFlag>()), fontMap_(pango_cairo_font_map_get_default()) {
        g_object_set_qdata_full(G_OBJECT(fontMap_), g_quark_from_static_string("varnex-raster-font-map"),
                                new std::shared_ptr<FinalizedFlag>(flag_), MarkFinalized);
    }
    FontRelease(const FontRelease&) = delete;
    FontRelease& operator=(const FontRelease&) = delete;

    // Drops the font map and, once it is gone, fontconfig's data. Runs after the drawing released its
    // handle, context and surface, the last users of the fonts.
    ~FontRelease() {
        // pango loads fontconfig's configuration on a thread of its own; asking for it waits until
        // that thread is done with fontconfig (a picture without text may not have waited).
        if (PANGO_IS_FC_FONT_MAP(fontMap_)) {
            pango_fc_font_map_get_config(PANGO_FC_FONT_MAP(fontMap_));
        }
        pango_cairo_font_map_set_default(nullptr);
        bool finalized = false;
        {
            std::unique_lock lock(flag_->mutex);
            finalized = flag_->changed.wait_for(lock, kFontWorkersBound, [this] { return flag_->finalized; });
        }
        if (finalized) {
            FcFini();
        }
    }

private:
    std::shared_ptr<FinalizedFlag> flag_;
    PangoFontMap* fontMap_; // not owned: the default reference is pango's until the release drops it
};

// Drawing shuts fontconfig down when it is done, so two drawings never overlap.
std::mutex drawingMutex;

std::string Draw(const std::string& svg, const std::string& path) {
    GError* error = nullptr;
    const std::unique_ptr<RsvgHandle, GObjectRelease> handle(
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error));
    if (!handle) {
        return "cannot read the picture: " + TakeError(error, "unknown error");
    }
    gdouble width = 0;
    gdouble height = 0;
    if (rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &width, &height) == FALSE || !(width >= 1) ||
        !(height >= 1) || width > 16384 || height > 16384) {
        return "the picture has no usable size";
    }
    const int w = static_cast<int>(std::ceil(width));
    const int h = static_cast<int>(std::ceil(height));
    const std::unique_ptr<cairo_surface_t, SurfaceRelease> surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        return "cannot make an image of " + std::to_string(w) + " x " + std::to_string(h) + " pixels";
    }
    {
        const std::unique_ptr<cairo_t, ContextRelease> context(cairo_create(surface.get()));
        const RsvgRectangle viewport{0, 0, static_cast<double>(w), static_cast<double>(h)};
        if (rsvg_handle_render_document(handle.get(), context.get(), &viewport, &error) == FALSE) {
            return "cannot draw the picture: " + TakeError(error, "unknown error");
        }
    }
    OutputFile file;
    if (!file.open(path)) {
        return "cannot write the file: " + file.reason();
    }
    const auto writeChunk = [](void* stream, const unsigned char* data, unsigned int length) {
        return std::fwrite(data, 1, length, static_cast<std::FILE*>(stream)) == length ? CAIRO_STATUS_SUCCESS
                                                                                          : CAIRO_STATUS_WRITE_ERROR;
    };
    const cairo_status_t status = cairo_surface_write_to_png_stream(surface.get(), writeChunk, file.stream());
    if (status != CAIRO_STATUS_SUCCESS && status != CAIRO_STATUS_WRITE_ERROR) {
        return std::string("cannot write the file: ") + cairo_status_to_string(status);
    }
    // A failed write left the stream's error set, which commit() reports with its reason.
    if (!file.commit()) {
        return "cannot write the file: " + file.reason();
    }
    return {};
}

} // namespace

std::string WritePng(const std::string& svg, const std::string& path) {
    const std::lock_guard lock(drawingMutex);
    // Declared before the drawing, so it is destroyed after everything the drawing made.
    const FontRelease release;
    return Draw(svg, path);
}

} // namespace varnex::app
