// The built plug-in bundle as a host sees it: the class IDs it must answer to, and one processor
// created through its factory, initialized with a host context and connected to a message recorder
// that stands where the controller would.
#pragma once

#include <memory>
#include <string>

#include "tests/processor/support/host_side.h"
#include "vst3/hosting/connection_proxy.h"
#include "vst3/hosting/host_application.h"
#include "vst3/hosting/module.h"
#include "vst3/pluginterfaces/vst_audio_processor.h"
#include "vst3/pluginterfaces/vst_component.h"

#ifndef TAVISK_BUNDLE_PATH
#error "TAVISK_BUNDLE_PATH names the built bundle folder"
#endif

namespace quarn::test {

// The IDs hosts store in their project files; they must never change.
inline const Steinberg::FUID kExpectedProcessorClass(0x67DFAB30, 0x68DFACC3, 0x69DFAE56, 0x6ADFAFE9);
inline const Steinberg::FUID kExpectedControllerClass(0x47DD6104, 0x48DD6297, 0x49DD642A, 0x4ADD65BD);

// Loads the bundle; null with the reason in `error` on failure.
std::unique_ptr<quarn::hosting::Module> loadBundle(std::string& error);

// A processor of the bundle, initialized and connected. Destruction disconnects, terminates and
// releases it; the module must outlive it.
struct HostedProcessor {
  // False (and a test failure) when a step fails.
  bool create(const quarn::hosting::Module& module);
  ~HostedProcessor();

  // setupProcessing and setActive(true) as hosts do it, with the event buses activated.
  bool activate(double rate, Steinberg::int32 maxBlock);

  // Delivers a message to the processor as its controller would send it: the ID and, unless
  // `payload` is null, the bytes as the "json" attribute. The processor's answer.
  Steinberg::tresult notify(const char* id, const std::string* payload);

  Steinberg::IPtr<Steinberg::Vst::HostApplication> host =
      Steinberg::owned(new Steinberg::Vst::HostApplication());
  Steinberg::IPtr<MessageRecorder> recorder = Steinberg::owned(new MessageRecorder());
  Steinberg::IPtr<Steinberg::Vst::IComponent> component;
  Steinberg::IPtr<Steinberg::Vst::IAudioProcessor> processor;
  Steinberg::IPtr<Steinberg::Vst::ConnectionProxy> proxy;
  bool active = false;
};

}  // namespace quarn::test
