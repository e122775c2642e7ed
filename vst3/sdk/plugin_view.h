// CPluginView: the IPlugView base of an editor. It stores the size, the parent window and the frame;
// a subclass says which window systems it supports and builds its window in attachedToParent.
#pragma once

#include "vst3/pluginterfaces/plug_view.h"
#include "vst3/sdk/fobject.h"

namespace Steinberg {

class CPluginView : public FObject, public IPlugView {
 public:
  explicit CPluginView(const ViewRect* rect = nullptr);
  ~CPluginView() override;

  const ViewRect& getRect() const { return rect; }
  void setRect(const ViewRect& r) { rect = r; }
  // True while a parent window is stored.
  bool isAttached() const { return systemWindow != nullptr; }

  // Called after the parent was stored in attached, and before it is cleared in removed.
  virtual void attachedToParent() {}
  virtual void removedFromParent() {}

  // [main thread] IPlugView. isPlatformTypeSupported answers kNotImplemented until overridden.
  tresult PLUGIN_API isPlatformTypeSupported(FIDString type) override;
  tresult PLUGIN_API attached(void* parent, FIDString type) override;
  tresult PLUGIN_API removed() override;
  tresult PLUGIN_API onWheel(float distance) override;
  tresult PLUGIN_API onKeyDown(char16 key, int16 keyCode, int16 modifiers) override;
  tresult PLUGIN_API onKeyUp(char16 key, int16 keyCode, int16 modifiers) override;
  tresult PLUGIN_API getSize(ViewRect* size) override;
  tresult PLUGIN_API onSize(ViewRect* newSize) override;
  tresult PLUGIN_API onFocus(TBool state) override;
  tresult PLUGIN_API setFrame(IPlugFrame* frame) override;
  tresult PLUGIN_API canResize() override;
  tresult PLUGIN_API checkSizeConstraint(ViewRect* rect) override;

  OBJ_METHODS(CPluginView, FObject)
  DEFINE_INTERFACES
  DEF_INTERFACE(IPlugView)
  END_DEFINE_INTERFACES(FObject)
  REFCOUNT_METHODS(FObject)

 protected:
  ViewRect rect;
  void* systemWindow = nullptr;
  IPtr<IPlugFrame> plugFrame;
};

}  // namespace Steinberg
