// An SVG document read from a file and rasterised to straight RGBA pixels (librsvg where the
// build has it; the Windows build has no SVG library and its documents draw nothing).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "uiengine/types.h"

namespace uie {

class SvgDocument {
 public:
  SvgDocument();
  ~SvgDocument();
  SvgDocument(const SvgDocument&) = delete;
  SvgDocument& operator=(const SvgDocument&) = delete;

  // Reads the file; false (with a warning logged) when it cannot be read.
  bool Load(const String& path);
  void Clear();
  bool IsLoaded() const;
  // The size the document gives itself; zero when it gives none.
  Vector2f GetIntrinsicSize() const;
  // Renders the whole document into a px.x by px.y image, rows top first, 4 bytes a pixel.
  bool Rasterise(Vector2i px, std::vector<std::uint8_t>& rgba) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace uie
