// The engine's global entry points: set-up, contexts, fonts, textures, plugins and the factory.
#pragma once

#include "platform/printf_format.h"
#include "uiengine/context.h"
#include "uiengine/interfaces.h"
#include "uiengine/style_sheet.h"

namespace uie {

void SetSystemInterface(SystemInterface* system_interface);
SystemInterface* GetSystemInterface();
void SetRenderInterface(RenderInterface* render_interface);
RenderInterface* GetRenderInterface();

// Starts the engine; a missing system interface is replaced by a default one. False when no
// render interface is set.
bool Initialise();
// Destroys every context, releases fonts and textures and unregisters the plugins.
void Shutdown();

// A context of the given pixel size; null when the name is taken or the engine is not running.
Context* CreateContext(const String& name, Vector2i dimensions, RenderInterface* render_interface = nullptr);
Context* GetContext(const String& name);
bool RemoveContext(const String& name);

// Loads a font face from a file under the family name stored in the file. Fallback faces
// provide glyphs that the chosen face lacks.
bool LoadFontFace(const String& file_path, bool fallback_face = false,
                  Style::FontWeight weight = Style::FontWeight::Auto);
// Loads a face under a family name of the caller's choice with an explicit style and weight.
bool LoadFontFace(const String& file_path, const String& family, Style::FontStyle style,
                  Style::FontWeight weight = Style::FontWeight::Auto, bool fallback_face = false);

// Releases the texture loaded from `source` in every render interface (or in the given one), so
// the next use loads it again.
void ReleaseTexture(const String& source, RenderInterface* render_interface = nullptr);
void ReleaseTextures(RenderInterface* render_interface = nullptr);

class Plugin {
 public:
  enum EventClass { EVT_BASIC = 1, EVT_DOCUMENT = 2, EVT_ELEMENT = 4, EVT_ALL = EVT_BASIC | EVT_DOCUMENT | EVT_ELEMENT };
  virtual ~Plugin() = default;
  virtual int GetEventClasses() { return EVT_ALL; }
  virtual void OnInitialise() {}
  virtual void OnShutdown() {}
  virtual void OnContextCreate(Context* /*context*/) {}
  virtual void OnContextDestroy(Context* /*context*/) {}
  // Called for every document a context creates.
  virtual void OnDocumentLoad(ElementDocument* /*document*/) {}
  virtual void OnDocumentUnload(ElementDocument* /*document*/) {}
  virtual void OnElementCreate(Element* /*element*/) {}
  virtual void OnElementDestroy(Element* /*element*/) {}
};
// The engine does not take ownership; plugins are unregistered at Shutdown.
void RegisterPlugin(Plugin* plugin);
void UnregisterPlugin(Plugin* plugin);

class Factory {
 public:
  // Instancers for tags; the engine does not take ownership.
  static void RegisterElementInstancer(const String& tag, ElementInstancer* instancer);
  static void RegisterEventListenerInstancer(EventListenerInstancer* instancer);
  static ElementPtr InstanceElement(Element* parent, const String& tag, const ElementAttributes& attributes);
  static EventListener* InstanceEventListener(const String& value, Element* element);
};

namespace Log {
using Type = SystemInterface::LogType;
void Message(Type type, const char* format, ...) ZOVI_PRINTF_FORMAT(2, 3);
}  // namespace Log

}  // namespace uie
