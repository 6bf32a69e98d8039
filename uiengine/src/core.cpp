/*
 * Holds the library's process-wide state and the free functions that work on it: interfaces,
 * contexts, plugins and instancers. A render interface must be set before Initialise, and
 * Initialise must succeed before CreateContext. Contexts are owned here, while plugins, instancers
 * and the interfaces passed in are plain pointers that the application must keep alive while they
 * are registered. Plugins are told of contexts, documents and elements by loops over the shared
 * list, so a callback must not add or remove plugins during such a loop.
 */
#include "uiengine/core.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <map>

#include "uiengine/src/element_internals.h"
#include "uiengine/src/font_engine.h"
#include "uiengine/src/texture_database.h"

namespace uie {
namespace {

// Everything that Shutdown clears, plus the two interfaces, which it leaves set so that Initialise
// can run again.
struct Globals {
  SystemInterface* system = nullptr;
  std::unique_ptr<SystemInterface> default_system;
  RenderInterface* render = nullptr;
  bool initialised = false;
  std::vector<std::unique_ptr<Context>> contexts;
  std::vector<Plugin*> plugins;
  std::map<String, ElementInstancer*> instancers;
  EventListenerInstancer* listener_instancer = nullptr;
};

// A function-local static is built on first use, so calls made during the static initialisation of
// other files work too.
Globals& G() {
  static Globals g;
  return g;
}

}  // namespace

// Seconds since the first call, which itself returns about zero. The steady clock doesn't jump
// when the system time is changed.
double SystemInterface::GetElapsedTime() {
  static const auto start = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool SystemInterface::LogMessage(LogType type, const String& message) {
  // Indexed by the numeric value of LogType, so the names must stay in the order of that enum.
  static const char* kNames[] = {"Error", "Warning", "Info", "Debug"};
  std::fprintf(stderr, "[uie %s] %s\n", kNames[static_cast<int>(type)], message.c_str());
  return true;
}

// Absolute paths, drive paths such as "C:..." and paths starting with '?' are kept. Others replace
// the file name of the document: "ui/main.doc" with "img/a.png" gives "ui/img/a.png". Parts such
// as ".." are not collapsed.
void SystemInterface::JoinPath(String& translated_path, const String& document_path, const String& path) {
  if (path.empty() || path[0] == '/' || path[0] == '?' || (path.size() > 1 && path[1] == ':')) {
    translated_path = path;
    return;
  }
  auto slash = document_path.find_last_of("/\\");
  translated_path = slash == String::npos ? path : document_path.substr(0, slash + 1) + path;
}

// Defaults for renderers without compiled geometry: the handle is 0 and the other two calls do
// nothing.
CompiledGeometryHandle RenderInterface::CompileGeometry(Vertex*, int, int*, int, TextureHandle) { return 0; }
void RenderInterface::RenderCompiledGeometry(CompiledGeometryHandle, const Vector2f&) {}
void RenderInterface::ReleaseCompiledGeometry(CompiledGeometryHandle) {}

void SetSystemInterface(SystemInterface* system_interface) { G().system = system_interface; }

// Never null: without an application interface, a default one is created on first need. Setting
// null brings the default back.
SystemInterface* GetSystemInterface() {
  Globals& g = G();
  if (g.system) return g.system;
  if (!g.default_system) g.default_system = std::make_unique<SystemInterface>();
  return g.default_system.get();
}

void SetRenderInterface(RenderInterface* render_interface) { G().render = render_interface; }
RenderInterface* GetRenderInterface() { return G().render; }

bool Initialise() {
  Globals& g = G();
  if (g.initialised) return true;
  if (!g.render) {
    Log::Message(Log::Type::Error, "No render interface set");
    return false;
  }
  // Set before the plugins are told, so that OnInitialise can already create contexts.
  g.initialised = true;
  for (Plugin* p : g.plugins) p->OnInitialise();
  return true;
}

// The order matters: plugins hear of each context while it is still alive, and the contexts go
// before the fonts are released. Destroying elements can release textures, so the render interface
// must still work here. Plugins and instancers have to be registered again after a later
// Initialise.
void Shutdown() {
  Globals& g = G();
  for (auto& c : g.contexts)
    for (Plugin* p : g.plugins) p->OnContextDestroy(c.get());
  g.contexts.clear();
  FontEngine::Get().ReleaseAll();
  for (Plugin* p : g.plugins) p->OnShutdown();
  g.plugins.clear();
  g.instancers.clear();
  g.listener_instancer = nullptr;
  g.initialised = false;
}

// Names must be unique because lookup and removal go by name. The returned pointer belongs to the
// list and stays valid until RemoveContext or Shutdown; adding more contexts doesn't move it.
Context* CreateContext(const String& name, Vector2i dimensions, RenderInterface* render_interface) {
  Globals& g = G();
  if (!g.initialised) {
    Log::Message(Log::Type::Error, "Cannot create context '%s' before Initialise", name.c_str());
    return nullptr;
  }
  if (GetContext(name)) {
    Log::Message(Log::Type::Error, "A context named '%s' exists already", name.c_str());
    return nullptr;
  }
  g.contexts.push_back(std::make_unique<Context>(name, dimensions, render_interface ? render_interface : g.render));
  Context* c = g.contexts.back().get();
  for (Plugin* p : g.plugins) p->OnContextCreate(c);
  return c;
}

Context* GetContext(const String& name) {
  for (auto& c : G().contexts)
    if (c->GetName() == name) return c.get();
  return nullptr;
}

bool RemoveContext(const String& name) {
  auto& cs = G().contexts;
  auto it = std::find_if(cs.begin(), cs.end(), [&](auto& c) { return c->GetName() == name; });
  if (it == cs.end()) return false;
  // Plugins are told before the erase, while the pointer still refers to a live context.
  for (Plugin* p : G().plugins) p->OnContextDestroy(it->get());
  cs.erase(it);
  return true;
}

bool LoadFontFace(const String& file_path, bool fallback_face, Style::FontWeight weight) {
  return FontEngine::Get().LoadFace(file_path, String(), std::nullopt, weight, fallback_face);
}

bool LoadFontFace(const String& file_path, const String& family, Style::FontStyle style, Style::FontWeight weight,
                  bool fallback_face) {
  return FontEngine::Get().LoadFace(file_path, family, style, weight, fallback_face);
}

// Each context has its own texture database, so the source is released in each one that uses the
// given interface, or in all of them when it is null.
void ReleaseTexture(const String& source, RenderInterface* render_interface) {
  for (auto& c : G().contexts)
    if (!render_interface || c->GetRenderInterface() == render_interface) c->textures().Release(source);
}

void ReleaseTextures(RenderInterface* render_interface) {
  for (auto& c : G().contexts)
    if (!render_interface || c->GetRenderInterface() == render_interface) c->textures().ReleaseAll();
}

void RegisterPlugin(Plugin* plugin) {
  auto& ps = G().plugins;
  if (std::find(ps.begin(), ps.end(), plugin) == ps.end()) ps.push_back(plugin);
  // A plugin that arrives after Initialise has missed the loop there, so it is initialised at
  // once.
  if (G().initialised) plugin->OnInitialise();
}

void UnregisterPlugin(Plugin* plugin) {
  auto& ps = G().plugins;
  auto it = std::find(ps.begin(), ps.end(), plugin);
  if (it == ps.end()) return;
  // Removed before OnShutdown, so the plugin gets no further notifications from anything it does
  // there.
  ps.erase(it);
  plugin->OnShutdown();
}

namespace detail {
// Only plugins whose event classes include documents are called; context notifications go to every
// plugin without this filter.
void NotifyDocumentLoad(ElementDocument* document) {
  for (Plugin* p : G().plugins)
    if (p->GetEventClasses() & Plugin::EVT_DOCUMENT) p->OnDocumentLoad(document);
}
void NotifyDocumentUnload(ElementDocument* document) {
  for (Plugin* p : G().plugins)
    if (p->GetEventClasses() & Plugin::EVT_DOCUMENT) p->OnDocumentUnload(document);
}
}  // namespace detail

void Factory::RegisterElementInstancer(const String& tag, ElementInstancer* instancer) { G().instancers[tag] = instancer; }

void Factory::RegisterEventListenerInstancer(EventListenerInstancer* instancer) { G().listener_instancer = instancer; }

ElementPtr CreateBuiltinElement(const String& tag);  // controls.cpp

ElementPtr Factory::InstanceElement(Element* parent, const String& tag, const ElementAttributes& attributes) {
  Globals& g = G();
  ElementPtr e;
  // A registered instancer takes precedence over the built-in element for its tag, and a null one
  // falls back to it. If an instancer returns null, the built-in is not tried and no plugin is
  // notified.
  if (auto it = g.instancers.find(tag); it != g.instancers.end() && it->second)
    e = it->second->InstanceElement(parent, tag, attributes);
  else
    e = CreateBuiltinElement(tag);
  if (e)
    for (Plugin* p : g.plugins)
      if (p->GetEventClasses() & Plugin::EVT_ELEMENT) p->OnElementCreate(e.get());
  return e;
}

// Null when no instancer is registered, so callers must allow for handlers that yield no listener.
EventListener* Factory::InstanceEventListener(const String& value, Element* element) {
  EventListenerInstancer* i = G().listener_instancer;
  return i ? i->InstanceEventListener(value, element) : nullptr;
}

void Log::Message(Type type, const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  // Messages longer than 1023 characters are cut off; vsnprintf still ends the buffer with a zero.
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  GetSystemInterface()->LogMessage(type, buffer);
}

}  // namespace uie
