// What the engine asks of the program: a render interface and a system interface.
#pragma once

#include "uiengine/types.h"

namespace uie {

// Draws the engine's geometry. Vertices are in pixels, origin top left, y down.
class RenderInterface {
 public:
  virtual ~RenderInterface() = default;

  virtual void RenderGeometry(Vertex* vertices, int num_vertices, int* indices, int num_indices,
                              TextureHandle texture, const Vector2f& translation) = 0;
  // Compiled geometry is optional: a result of 0 makes the engine submit through RenderGeometry.
  virtual CompiledGeometryHandle CompileGeometry(Vertex* vertices, int num_vertices, int* indices,
                                                 int num_indices, TextureHandle texture);
  virtual void RenderCompiledGeometry(CompiledGeometryHandle geometry, const Vector2f& translation);
  virtual void ReleaseCompiledGeometry(CompiledGeometryHandle geometry);

  virtual void EnableScissorRegion(bool enable) = 0;
  virtual void SetScissorRegion(int x, int y, int width, int height) = 0;

  // Loads the texture named by `source`; false when it cannot be had.
  virtual bool LoadTexture(TextureHandle& texture_handle, Vector2i& texture_dimensions, const String& source) = 0;
  // Makes a texture from tightly packed RGBA8 pixels (straight alpha).
  virtual bool GenerateTexture(TextureHandle& texture_handle, const std::uint8_t* source,
                               const Vector2i& source_dimensions) = 0;
  virtual void ReleaseTexture(TextureHandle texture_handle) = 0;

  // The transform for the following geometry; null is the identity.
  virtual void SetTransform(const Matrix4f* transform) = 0;
};

// Base for render interfaces written against the callback set above; the adapted interface
// is what the engine is given.
class RenderInterfaceCompatibility : public RenderInterface {
 public:
  RenderInterface* GetAdaptedInterface() { return this; }
};

class SystemInterface {
 public:
  enum class LogType { Error, Warning, Info, Debug };
  virtual ~SystemInterface() = default;

  // Seconds since an arbitrary start; the default counts from the first call.
  virtual double GetElapsedTime();
  // Cursor names: "" (default), "arrow", "move", "pointer", "resize", "cross", "text",
  // "unavailable" and the scroll cursors starting "rmlui-scroll".
  virtual void SetMouseCursor(const String& /*cursor_name*/) {}
  virtual void SetClipboardText(const String& text) { clipboard_ = text; }
  virtual void GetClipboardText(String& text) { text = clipboard_; }
  virtual void ActivateKeyboard(Vector2f /*caret_position*/, float /*line_height*/) {}
  virtual void DeactivateKeyboard() {}
  // Default: writes to standard error. Returns true to carry on.
  virtual bool LogMessage(LogType type, const String& message);
  // Joins a path relative to a document with the document's own path.
  virtual void JoinPath(String& translated_path, const String& document_path, const String& path);

 private:
  String clipboard_;
};

}  // namespace uie
