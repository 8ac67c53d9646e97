/*
 * Takes a one-shot picture of an X screen and writes it as a PNG file. It reads the default
 * screen's root window with one XGetImage on its own connection. A PixelConverter is set from the
 * image's bits per pixel and byte order and the visual's colour masks, and each row is repacked
 * into opaque 32-bit pixels for WritePngFile. A failure sets *error and returns false, and the
 * image is freed on every path.
 */
#include "mirror/x11snapshot.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <vector>

#include "mirror/pixelconverter.h"
#include "png/pngcodec.h"
#include "x11/xconnection.h"

namespace velmora {

bool WriteX11Snapshot(const std::string& display, const std::string& file, std::string* error) {
    XConnection connection;
    if (!connection.Open(display, error)) return false;
    Display* x = connection.Get();
    const int screen = DefaultScreen(x);
    const Window root = RootWindow(x, screen);
    const Visual* visual = DefaultVisual(x, screen);
    const int width = DisplayWidth(x, screen), height = DisplayHeight(x, screen);
    XImage* image = XGetImage(x, root, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    // A lost connection counts as failure even with an image in hand, and it picks the message
    // below.
    bool ok = image != nullptr && !connection.Lost();
    PixelConverter converter;
    if (!ok) {
        *error = connection.Lost() ? "the X display " + connection.Name() + " went away"
                                   : "cannot read the X screen";
    } else if (!converter.Configure(image->bits_per_pixel, image->byte_order == MSBFirst,
                                    static_cast<uint32_t>(visual->red_mask),
                                    static_cast<uint32_t>(visual->green_mask),
                                    static_cast<uint32_t>(visual->blue_mask))) {
        *error = "the X screen's pixel format is not a true-colour format of 16, 24 or 32 bits";
        ok = false;
    } else {
        // The converter gives the screen file's pixels (green, blue, red, 0).
        std::vector<uint8_t> row(static_cast<size_t>(width) * 4);
        std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
        for (int y = 0; y < height; ++y) {
            // Rows lie bytes_per_line apart in the image, which Xlib may pad beyond width times
            // the pixel size.
            converter.ConvertRow(reinterpret_cast<const uint8_t*>(image->data) +
                                     static_cast<size_t>(y) * image->bytes_per_line,
                                 row.data(), width);
            uint32_t* out = pixels.data() + static_cast<size_t>(y) * width;
            for (int i = 0; i < width; ++i) {
                const uint8_t* p = row.data() + static_cast<size_t>(i) * 4;
                // Repacks (g, b, r, 0) as 0xFFRRGGBB: p = {0x20, 0x30, 0x10, 0} gives 0xFF102030.
                out[i] = 0xFF000000u | uint32_t{p[2]} << 16 | uint32_t{p[0]} << 8 | p[1];
            }
        }
        ok = WritePngFile(file, pixels.data(), width, height, static_cast<size_t>(width), false,
                          error) == pngOk;
    }
    if (image != nullptr) XDestroyImage(image);
    return ok;
}

}  // namespace velmora
