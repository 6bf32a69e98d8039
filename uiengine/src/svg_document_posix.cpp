// SVG documents through librsvg, rendered with cairo.
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cstring>

#include "uiengine/core.h"
#include "uiengine/src/svg_document.h"

namespace uie {

// Owns one reference to handle, which is null while no document is loaded.
struct SvgDocument::Impl {
  RsvgHandle* handle = nullptr;
  Vector2f intrinsic;
};

SvgDocument::SvgDocument() : impl_(std::make_unique<Impl>()) {}

SvgDocument::~SvgDocument() { Clear(); }

// Can be called repeatedly; the test is needed because g_object_unref does not take null.
void SvgDocument::Clear() {
  if (impl_->handle) g_object_unref(impl_->handle);
  impl_->handle = nullptr;
  impl_->intrinsic = {};
}

bool SvgDocument::IsLoaded() const { return impl_->handle != nullptr; }

Vector2f SvgDocument::GetIntrinsicSize() const { return impl_->intrinsic; }

bool SvgDocument::Load(const String& path) {
  // Starting from a cleared state means a failed load leaves no old document or size behind.
  Clear();
  GError* error = nullptr;
  impl_->handle = rsvg_handle_new_from_file(path.c_str(), &error);
  if (!impl_->handle) {
    Log::Message(Log::Type::Warning, "Could not load SVG '%s': %s", path.c_str(), error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return false;
  }
  double w = 0, h = 0;
  // If no size can be given, intrinsic keeps the zero set by Clear and the load still succeeds.
  if (rsvg_handle_get_intrinsic_size_in_pixels(impl_->handle, &w, &h))
    impl_->intrinsic = {static_cast<float>(w), static_cast<float>(h)};
  return true;
}

bool SvgDocument::Rasterise(Vector2i px, std::vector<std::uint8_t>& rgba) const {
  if (!impl_->handle) return false;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, px.x, px.y);
  cairo_t* cr = cairo_create(surface);
  RsvgRectangle viewport{0, 0, static_cast<double>(px.x), static_cast<double>(px.y)};
  GError* error = nullptr;
  bool ok = rsvg_handle_render_document(impl_->handle, cr, &viewport, &error);
  if (error) g_error_free(error);
  cairo_destroy(cr);
  // Pending drawing has to reach the pixel memory before it is read directly.
  cairo_surface_flush(surface);
  if (ok) {
    // Cairo keeps premultiplied BGRA in native words; the render interface takes straight RGBA.
    rgba.assign(static_cast<std::size_t>(px.x) * static_cast<std::size_t>(px.y) * 4, 0);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < px.y; ++y)
      for (int x = 0; x < px.x; ++x) {
        // Read as a native word, the pixel has alpha in its top 8 bits on either byte order. Rows
        // are stride bytes apart, which may exceed 4 * px.x.
        std::uint32_t p;
        std::memcpy(&p, data + y * stride + x * 4, 4);
        std::uint8_t a = static_cast<std::uint8_t>(p >> 24);
        // Divides by alpha with rounding: c = 64 at a = 128 gives (16320 + 64) / 128 = 128. Zero
        // alpha gives 0 without dividing, and results are capped at 255.
        auto un = [a](std::uint32_t c) { return static_cast<std::uint8_t>(a ? std::min(255u, (c * 255u + a / 2u) / a) : 0u); };
        std::uint8_t* o = &rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(px.x) + static_cast<std::size_t>(x)) * 4];
        o[0] = un((p >> 16) & 0xFF);
        o[1] = un((p >> 8) & 0xFF);
        o[2] = un(p & 0xFF);
        o[3] = a;
      }
  }
  cairo_surface_destroy(surface);
  return ok;
}

}  // namespace uie
