// A context: a set of documents of one pixel size, with its own input state.
#pragma once

#include <functional>

#include "uiengine/element.h"
#include "uiengine/input.h"

namespace uie {

class RenderInterface;
class TextureDatabase;
struct ContextState;

class Context {
 public:
  Context(const String& name, Vector2i dimensions, RenderInterface* render_interface);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  const String& GetName() const { return name_; }
  RenderInterface* GetRenderInterface() const { return render_interface_; }

  // A new, hidden, empty document with the given root tag.
  ElementDocument* CreateDocument(const String& tag = "body");
  void UnloadDocument(ElementDocument* document);
  void UnloadAllDocuments();
  int GetNumDocuments() const;
  ElementDocument* GetDocument(int index) const;
  ElementDocument* GetDocument(const String& id) const;
  // The element that holds the documents.
  Element* GetRootElement() const { return root_.get(); }

  void SetDimensions(Vector2i dimensions);
  Vector2i GetDimensions() const { return dimensions_; }
  // The size of one dp in pixels.
  void SetDensityIndependentPixelRatio(float ratio);
  float GetDensityIndependentPixelRatio() const { return dp_ratio_; }

  // Restyles, lays out and animates what changed; call once per frame before Render.
  bool Update();
  // Draws every shown document, back to front.
  bool Render();

  // Input. Each returns true when the engine did not consume the input.
  bool ProcessKeyDown(Input::KeyIdentifier key, int key_modifier_state);
  bool ProcessKeyUp(Input::KeyIdentifier key, int key_modifier_state);
  bool ProcessTextInput(char32_t character);
  bool ProcessTextInput(const String& string);
  bool ProcessMouseMove(int x, int y, int key_modifier_state);
  bool ProcessMouseButtonDown(int button_index, int key_modifier_state);
  bool ProcessMouseButtonUp(int button_index, int key_modifier_state);
  bool ProcessMouseWheel(float wheel_delta, int key_modifier_state);
  bool ProcessMouseLeave();

  Element* GetFocusElement() const;
  Element* GetHoverElement() const;
  // The topmost element under the point that takes pointer events.
  Element* GetElementAtPoint(Vector2f point, const Element* ignore = nullptr) const;
  Vector2i GetMousePosition() const;

  // Replaces the clock used for smooth scrolling and double clicks (seconds); the default
  // reads the system interface.
  void SetClock(std::function<double()> clock);
  double GetTime() const;

  // Engine-side state.
  ContextState& state() { return *state_; }
  TextureDatabase& textures() { return *textures_; }

 private:
  friend class ElementDocument;
  friend class Element;

  String name_;
  Vector2i dimensions_;
  float dp_ratio_ = 1.0f;
  RenderInterface* render_interface_;
  ElementPtr root_;
  std::vector<ElementDocument*> documents_;  // back to front
  std::unique_ptr<ContextState> state_;
  std::unique_ptr<TextureDatabase> textures_;
};

}  // namespace uie
