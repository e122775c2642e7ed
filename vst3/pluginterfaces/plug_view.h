// The editor view (IPlugView), the host's frame around it (IPlugFrame), content scaling, and the
// Linux run loop through which a plug-in gets file-descriptor and timer callbacks on the UI thread.
#pragma once

#include <cstddef>

#include "vst3/pluginterfaces/funknown.h"

namespace Steinberg {

// A rectangle in pixels (logical units on macOS). Width = right - left, height = bottom - top.
struct ViewRect {
  constexpr ViewRect(int32 l = 0, int32 t = 0, int32 r = 0, int32 b = 0)
      : left(l), top(t), right(r), bottom(b) {}

  int32 left;
  int32 top;
  int32 right;
  int32 bottom;

  constexpr int32 getWidth() const { return right - left; }
  constexpr int32 getHeight() const { return bottom - top; }
};
static_assert(sizeof(ViewRect) == 16 && alignof(ViewRect) == 4);
static_assert(offsetof(ViewRect, left) == 0 && offsetof(ViewRect, top) == 4 &&
              offsetof(ViewRect, right) == 8 && offsetof(ViewRect, bottom) == 12);

// Window-system types of IPlugView::isPlatformTypeSupported and attached.
inline constexpr FIDString kPlatformTypeHWND = "HWND";
inline constexpr FIDString kPlatformTypeHIView = "HIView";
inline constexpr FIDString kPlatformTypeNSView = "NSView";
inline constexpr FIDString kPlatformTypeUIView = "UIView";
// The parent pointer is an X11 window ID (XEmbed) stored in the pointer value.
inline constexpr FIDString kPlatformTypeX11EmbedWindowID = "X11EmbedWindowID";

class IPlugFrame;

// A plug-in editor view. All calls come on the UI thread.
class IPlugView : public FUnknown {
 public:
  virtual tresult PLUGIN_API isPlatformTypeSupported(FIDString type) = 0;
  virtual tresult PLUGIN_API attached(void* parent, FIDString type) = 0;
  virtual tresult PLUGIN_API removed() = 0;
  virtual tresult PLUGIN_API onWheel(float distance) = 0;
  virtual tresult PLUGIN_API onKeyDown(char16 key, int16 keyCode, int16 modifiers) = 0;
  virtual tresult PLUGIN_API onKeyUp(char16 key, int16 keyCode, int16 modifiers) = 0;
  virtual tresult PLUGIN_API getSize(ViewRect* size) = 0;
  virtual tresult PLUGIN_API onSize(ViewRect* newSize) = 0;
  virtual tresult PLUGIN_API onFocus(TBool state) = 0;
  virtual tresult PLUGIN_API setFrame(IPlugFrame* frame) = 0;
  virtual tresult PLUGIN_API canResize() = 0;
  virtual tresult PLUGIN_API checkSizeConstraint(ViewRect* rect) = 0;

  static const FUID iid;

 protected:
  ~IPlugView() = default;
};
DECLARE_CLASS_IID(IPlugView, 0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29)

// The host's frame around a view; on Linux it also answers Linux::IRunLoop.
class IPlugFrame : public FUnknown {
 public:
  // The plug-in asks for a new size; the host answers with onSize.
  virtual tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* newSize) = 0;

  static const FUID iid;

 protected:
  ~IPlugFrame() = default;
};
DECLARE_CLASS_IID(IPlugFrame, 0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3)

// Optional on the view object: the host's content scale factor.
class IPlugViewContentScaleSupport : public FUnknown {
 public:
  using ScaleFactor = float;

  virtual tresult PLUGIN_API setContentScaleFactor(ScaleFactor factor) = 0;

  static const FUID iid;

 protected:
  ~IPlugViewContentScaleSupport() = default;
};
DECLARE_CLASS_IID(IPlugViewContentScaleSupport, 0x65ED9690, 0x8AC44525, 0x8AADEF7A, 0x72EA703F)

namespace Linux {

using FileDescriptor = int;
using TimerInterval = uint64;  // milliseconds

// Implemented by the plug-in: a registered descriptor became readable.
class IEventHandler : public FUnknown {
 public:
  virtual void PLUGIN_API onFDIsSet(FileDescriptor fd) = 0;

  static const FUID iid;

 protected:
  ~IEventHandler() = default;
};
DECLARE_CLASS_IID(IEventHandler, 0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983)

// Implemented by the plug-in: a registered timer fired.
class ITimerHandler : public FUnknown {
 public:
  virtual void PLUGIN_API onTimer() = 0;

  static const FUID iid;

 protected:
  ~ITimerHandler() = default;
};
DECLARE_CLASS_IID(ITimerHandler, 0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9)

// Implemented by the host (on the plug frame and on the factory's host context).
class IRunLoop : public FUnknown {
 public:
  virtual tresult PLUGIN_API registerEventHandler(IEventHandler* handler, FileDescriptor fd) = 0;
  // Removes every registration of the handler.
  virtual tresult PLUGIN_API unregisterEventHandler(IEventHandler* handler) = 0;
  virtual tresult PLUGIN_API registerTimer(ITimerHandler* handler, TimerInterval milliseconds) = 0;
  virtual tresult PLUGIN_API unregisterTimer(ITimerHandler* handler) = 0;

  static const FUID iid;

 protected:
  ~IRunLoop() = default;
};
DECLARE_CLASS_IID(IRunLoop, 0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389)

}  // namespace Linux
}  // namespace Steinberg
