// The Windows build has no SVG library: documents load as empty (no size) and draw nothing; the
// first one read says so once in the log.
#include <atomic>

#include "uiengine/core.h"
#include "uiengine/src/svg_document.h"

namespace uie {

struct SvgDocument::Impl {};

SvgDocument::SvgDocument() : impl_(std::make_unique<Impl>()) {}

SvgDocument::~SvgDocument() = default;

void SvgDocument::Clear() {}

bool SvgDocument::IsLoaded() const { return false; }

Vector2f SvgDocument::GetIntrinsicSize() const { return {}; }

bool SvgDocument::Load(const String& path) {
  static std::atomic<bool> said{false};
  if (!said.exchange(true))
    Log::Message(Log::Type::Warning, "SVG images are not drawn in this build (first: '%s')", path.c_str());
  return false;
}

bool SvgDocument::Rasterise(Vector2i, std::vector<std::uint8_t>&) const { return false; }

}  // namespace uie
