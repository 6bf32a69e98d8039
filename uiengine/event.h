// Events and listeners.
#pragma once

#include <variant>

#include "uiengine/types.h"

namespace uie {

class Element;

enum class EventPhase { None = 0, Capture = 1, Target = 2, Bubble = 4 };

enum class EventId : std::uint16_t {
  Invalid = 0,
  Mousedown, Mouseup, Click, Dblclick, Mouseover, Mouseout, Mousemove, Mousescroll, Mouseleave,
  Focus, Blur, Keydown, Keyup, Textinput, Change, Drag, Dragstart, Dragend, Scroll, Resize,
  Show, Hide, Load, Unload, Custom
};

EventId GetEventId(const String& type);
const String& GetEventName(EventId id);

using EventParameter = std::variant<int, float, String>;
using EventParameters = std::unordered_map<String, EventParameter>;

class Event {
 public:
  Event(Element* target, EventId id, String type, EventParameters parameters, bool interruptible);

  EventId GetId() const { return id_; }
  const String& GetType() const { return type_; }
  EventPhase GetPhase() const { return phase_; }
  void SetPhase(EventPhase phase) { phase_ = phase; }
  Element* GetTargetElement() const { return target_; }
  // The element whose listener is being called.
  Element* GetCurrentElement() const { return current_; }
  void SetCurrentElement(Element* e) { current_ = e; }

  bool IsPropagating() const { return !stopped_; }
  // Stops the event from reaching further elements; also cancels the engine's default action.
  void StopPropagation() { if (interruptible_) stopped_ = true; }
  void StopImmediatePropagation() { if (interruptible_) stopped_ = immediate_stopped_ = true; }
  bool IsImmediatePropagating() const { return !immediate_stopped_; }
  bool IsInterruptible() const { return interruptible_; }

  const EventParameters& GetParameters() const { return parameters_; }
  // The parameter as the requested type; `fallback` when absent or of another kind.
  template <typename T>
  T GetParameter(const String& key, const T& fallback) const;

 private:
  Element* target_;
  Element* current_ = nullptr;
  EventId id_;
  String type_;
  EventParameters parameters_;
  EventPhase phase_ = EventPhase::None;
  bool interruptible_;
  bool stopped_ = false;
  bool immediate_stopped_ = false;
};

template <typename T>
T Event::GetParameter(const String& key, const T& fallback) const {
  auto it = parameters_.find(key);
  if (it == parameters_.end()) return fallback;
  if (auto v = std::get_if<T>(&it->second)) return *v;
  if constexpr (std::is_arithmetic_v<T>) {
    if (auto i = std::get_if<int>(&it->second)) return static_cast<T>(*i);
    if (auto f = std::get_if<float>(&it->second)) return static_cast<T>(*f);
  }
  return fallback;
}

class EventListener {
 public:
  virtual ~EventListener() = default;
  virtual void ProcessEvent(Event& event) = 0;
  // Called when the listener is added to an element and when it is removed (also when the
  // element is destroyed).
  virtual void OnAttach(Element* /*element*/) {}
  virtual void OnDetach(Element* /*element*/) {}
};

// Makes listeners from event attribute values in markup.
class EventListenerInstancer {
 public:
  virtual ~EventListenerInstancer() = default;
  virtual EventListener* InstanceEventListener(const String& value, Element* element) = 0;
};

}  // namespace uie
