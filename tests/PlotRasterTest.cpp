// SPDX-License-Identifier: MIT
// PNG pictures drawn in this process: each drawing releases the fonts it loaded (pango's font map,
// fontconfig), so the next one in the same process must load them again and draw the same text.
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "record/PlotRaster.h"

namespace {

class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "varnex-raster-XXXXXX").string();
        path_ = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    }
    ~ScratchDir() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    bool made() const { return !path_.empty(); }

private:
    std::string path_;
};

// The grey pixels of a PNG file; empty when it cannot be read.
std::vector<png_byte> GreyPixels(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        return {};
    }
    image.format = PNG_FORMAT_GRAY;
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) {
        return {};
    }
    return pixels;
}

std::size_t DarkPixels(const std::vector<png_byte>& pixels) {
    std::size_t dark = 0;
    for (const png_byte pixel : pixels) {
        dark += pixel < 128 ? 1 : 0;
    }
    return dark;
}

const std::string kText = "<svg xmlns='http://www.w3.org/2000/svg' width='240' height='60'>"
                          "<rect width='240' height='60' fill='white'/>"
                          "<text x='10' y='40' font-family='sans-serif' font-size='28' fill='black'>Roll 0.65 s</text>"
                          "</svg>";
const std::string kNoText = "<svg xmlns='http://www.w3.org/2000/svg' width='240' height='60'>"
                            "<rect width='240' height='60' fill='white'/>"
                            "<rect x='20' y='20' width='40' height='20' fill='black'/></svg>";

// Pins the fault where fontconfig, shut down after a picture, did not come back for the next one
// in the same process (its text missing, or a crash on freed font data).
TEST(PlotRaster, PicturesDrawnOneAfterAnotherInOneProcessKeepTheirText) {
    ScratchDir dir;
    ASSERT_TRUE(dir.made());
    struct Step {
        const char* label;
        const std::string& svg;
        const char* expected; // the reason WritePng gives, empty on success
    };
    const Step steps[] = {
        {"first text", kText, ""},
        {"no text at all", kNoText, ""},
        {"not a picture", "<svg", "cannot read the picture: "},
        {"text again", kText, ""},
        {"and once more", kText, ""},
    };
    std::vector<png_byte> firstText;
    int index = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        const std::string path = dir.file("p" + std::to_string(index++) + ".png");
        const std::string failure = varnex::app::WritePng(step.svg, path);
        if (*step.expected != '\0') {
            EXPECT_EQ(failure.rfind(step.expected, 0), 0u) << failure;
            EXPECT_FALSE(std::filesystem::exists(path));
            continue;
        }
        ASSERT_EQ(failure, "");
        const std::vector<png_byte> pixels = GreyPixels(path);
        ASSERT_EQ(pixels.size(), 240u * 60u);
        if (&step.svg == &kNoText) {
            EXPECT_EQ(DarkPixels(pixels), 40u * 20u) << "the black box and nothing else";
        } else if (firstText.empty()) {
            EXPECT_GT(DarkPixels(pixels), 200u) << "the text was drawn";
            firstText = pixels;
        } else {
            EXPECT_EQ(pixels, firstText) << "the same text, drawn the same way";
        }
    }
}

} // namespace
